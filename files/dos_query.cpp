// Queries on the file system that report to their caller and never end the program.
#include <sys/stat.h>

#include "files/dos_files.h"
#include "host/posix_paths.h"

bool directory_exists(const Text& path) {
  for (int k = 1; k <= path.length; ++k)
    if (path.at(k) == '*' || path.at(k) == '?') return false;
  HostPath host;
  if (host_path_from_dos(path, host) != 0) return false;
  struct stat st;
  return ::stat(host.bytes, &st) == 0 && S_ISDIR(st.st_mode);
}
