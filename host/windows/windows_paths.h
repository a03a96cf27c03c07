// DOS paths on Windows: the drive letters and "\" are the host's own, names are
// code page 437 on the installer's side and UTF-16 on the host's.
#pragma once

#include <windows.h>

#include "common/text.h"

// The most UTF-16 units of a host path, its ending zero included.
constexpr int wide_path_capacity = 1024;

struct WidePath {
  wchar_t units[wide_path_capacity];
  int length;
};

// The host path for a DOS path (code page 437 to UTF-16, "/" as "\"). Returns 0, or 3
// for a name with a control character or a character Windows refuses (* ? " < > |).
int wide_from_dos(const Text& dos_path, WidePath& out);
// The same for a search pattern, whose last name may hold the wildcards "*" and "?".
int wide_pattern_from_dos(const Text& pattern, WidePath& out);

// A host path as a DOS path; characters without a code page 437 form become "?".
// False when the result needs more than 255 characters.
bool dos_from_wide(const wchar_t* wide, Text& out);

// The DOS error number for a failed Win32 call (its GetLastError): the low numbers
// are DOS's own; a full disk is 101, an existing name 5.
int dos_error_from_win32(DWORD error);

// The host's reason for a failed Win32 call, in plain words.
const char* win32_reason(DWORD error);

// The host path in UTF-8 for a report's second line.
void utf8_from_wide(const wchar_t* wide, char* out, int capacity);
