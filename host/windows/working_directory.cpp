// The working directory's path on Windows, in UTF-8, for the report's second line.
#include "common/working_directory.h"

#include <windows.h>

#include <cerrno>

char* working_directory(char* buffer, size_t size) {
  wchar_t path[1024];
  const DWORD n = GetCurrentDirectoryW(1024, path);
  if (n == 0 || n >= 1024 ||
      WideCharToMultiByte(CP_UTF8, 0, path, -1, buffer, static_cast<int>(size), nullptr, nullptr) <=
          0) {
    errno = ENOENT;
    return nullptr;
  }
  return buffer;
}
