#include "host/windows/windows_paths.h"

#include "common/cp437.h"
#include "common/dos_errors.h"

namespace {

// Characters from `wildcards_from` on may be "*" and "?", which then stay wildcards.
int wide_from_dos(const Text& dos, WidePath& out, int wildcards_from) {
  out.length = 0;
  for (int i = 0; i < dos.length; ++i) {
    const unsigned char c = dos.chars[i];
    if (c < 32 || c == 127 || c == '"' || c == '<' || c == '>' || c == '|') return DosPathNotFound;
    // "?" stands for a character code page 437 lacks: no name can hold it here.
    if ((c == '*' || c == '?') && i < wildcards_from) return DosPathNotFound;
    uint16_t unit = c == '/' ? u'\\' : c < 128 ? c : cp437_glyphs[c];
    if (out.length >= wide_path_capacity - 1) return DosPathNotFound;
    out.units[out.length++] = static_cast<wchar_t>(unit);
  }
  out.units[out.length] = L'\0';
  if (out.length == 0) {
    out.units[0] = L'.';
    out.units[1] = L'\0';
    out.length = 1;
  }
  return 0;
}

}  // namespace

int wide_from_dos(const Text& dos, WidePath& out) {
  return wide_from_dos(dos, out, Text::capacity + 1);
}

int wide_pattern_from_dos(const Text& pattern, WidePath& out) {
  int last_name = 0;
  for (int i = 0; i < pattern.length; ++i)
    if (pattern.chars[i] == '\\' || pattern.chars[i] == '/' || pattern.chars[i] == ':')
      last_name = i + 1;
  return wide_from_dos(pattern, out, last_name);
}

bool dos_from_wide(const wchar_t* wide, Text& out) {
  out = Text();
  for (const wchar_t* w = wide; *w != L'\0'; ++w) {
    uint32_t code = static_cast<uint16_t>(*w);
    // A surrogate pair is one character, which code page 437 never has.
    if (code >= 0xD800 && code <= 0xDBFF && (w[1] >= 0xDC00 && w[1] <= 0xDFFF)) {
      ++w;
      code = 0x10000;
    }
    const int c = code == u'\\' ? '\\' : cp437_from_unicode(code);
    if (out.length == Text::capacity) return false;
    append_char(out, static_cast<unsigned char>(c < 0 ? '?' : c));
  }
  return true;
}

int dos_error_from_win32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return DosFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      return DosPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return DosTooManyOpenFiles;
    case ERROR_INVALID_HANDLE:
      return DosInvalidHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return DosNotEnoughMemory;
    case ERROR_INVALID_DRIVE:
      return DosInvalidDrive;
    case ERROR_NOT_SAME_DEVICE:
      return DosNotSameDevice;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return DosSharingViolation;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return DosWriteFailed;
    default:
      return DosAccessDenied;
  }
}

const char* win32_reason(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "no such file or directory";
    case ERROR_PATH_NOT_FOUND:
      return "a directory on the way is missing";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "in use by another program";
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return "no space left on device";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "file exists";
    case ERROR_WRITE_PROTECT:
      return "read-only medium";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return "not a valid name";
    case ERROR_FILENAME_EXCED_RANGE:
      return "name too long";
    case ERROR_HANDLE_EOF:
      return "the file ends before the bytes to be read";
    default:
      return "the system refused the operation";
  }
}

void utf8_from_wide(const wchar_t* wide, char* out, int capacity) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, capacity, nullptr, nullptr);
  if (n <= 0) out[0] = '\0';
  out[capacity - 1] = '\0';
}
