// The working directory's path, read from the kernel into the caller's buffer. The C
// library's getcwd would do the same but carries an allocator for a null buffer, which
// this program never passes.
#pragma once

#include <cstddef>

// Writes the absolute path, ended by a zero byte, into `buffer` and returns it; null
// with errno set when the path does not fit, or when the directory has no path from
// the root (ENOENT: removed, or outside this process's root).
char* working_directory(char* buffer, size_t size);
