// Queries built on the search service.
#include "files/dos_files.h"

// A search below a plain file's name fails with "path not found", while below a
// directory it finds entries or reports that none are left.
bool directory_exists(const Text& path) {
  for (int k = 1; k <= path.length; ++k)
    if (path.at(k) == '*' || path.at(k) == '?') return false;
  if (path.length > Text::capacity - 4) return false;
  if (find_first(path, directory_attribute) != DosOk) return false;
  Text below = path;
  if (below.empty() || below.last() != '\\') append_char(below, '\\');
  append_text(below, "*.*");
  return find_first(below, directory_attribute) != DosPathNotFound;
}
