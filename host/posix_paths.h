// The host side of the DOS file services: how DOS paths reach POSIX names.
//
// Drive C: is the host's root directory and the only drive; any other letter is an
// invalid drive (DOS error 15). "\" and "/" both separate names. A path without a
// leading separator starts at the host's working directory, taken as the kernel
// reports it. "." is dropped and ".." removes the name before it, never going above
// the root, the way DOS reads them (not by following the host's ".." entries).
//
// A relative path stays relative to the working directory as long as no ".." could
// climb out of it; the host is asked for the working directory only then.
//
// Each name is looked up in its directory: an entry spelled exactly the same wins,
// else the first entry equal to it case-insensitively (letters a-z and A-Z only),
// else the name stays as the program spelled it, so that a new file or directory is
// created under that spelling.
//
// Character sets. DOS texts are code page 437, host names UTF-8.
// - DOS -> host: codes 32..126 stand for themselves, 127..255 become the Unicode
//   character code page 437 shows for them (127 is U+2302, 255 is U+00A0). Codes
//   0..31 are not allowed in DOS names; a path holding one is refused with error 3.
// - host -> DOS: characters of code page 437 get their code. A character that code
//   page 437 lacks (and each byte of a malformed UTF-8 sequence, and control
//   characters) becomes "?" in the DOS text (current directory, own program path).
//   "?" cannot be part of a DOS name, so when a "?" comes back in a name it matches
//   exactly one such character of a host name; those paths can be reached again. Two
//   host names that differ only in such characters look alike to the DOS side; the
//   first in directory order wins.
// - Wildcards ("*", "?") match host characters without a code page 437 form like any
//   other character.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "common/text.h"

constexpr int host_path_capacity = 4096;

// The most names a directory's name memory holds: as many as the largest file table
// a package carries has entries. A larger directory is read at each new name.
constexpr uint32_t directory_memory_names = 1u << 20;

// A NUL-terminated UTF-8 host path; relative to the working directory unless it
// starts with "/". When the lookup of its last name could tell, `last_known` is set
// and `last_exists` says whether that entry is there; `last` is then its lstat.
struct HostPath {
  char bytes[host_path_capacity];
  int length;
  bool last_known;
  bool last_exists;
  struct stat last;
};

// The host path for a DOS path. Returns 0, or 15 for another drive, 3 for a name
// that is not valid, a path too long for the host, or a name with "?" that matches
// more than one entry of its directory (never a guess between look-alikes).
// A relative DOS path gives a relative host path ("." for the working directory):
// its names are reached from the working directory itself, not from its name. A
// path that begins with a text this layer produced (dos_path_from_host) leads back to
// exactly the host path that text came from.
int host_path_from_dos(const Text& dos_path, HostPath& out);

// The host directory that holds the last name of `dos_path`, and that last name as
// written (empty when the path ends in a separator or is a bare drive).
int host_directory_from_dos(const Text& dos_path, HostPath& directory, Text& last_name);

// A host path as a DOS path: "C:" and the names with "\" separators ("C:\" for the
// root), upper-cased a-z when asked. Characters without a code page 437 form become
// "?". Returns false (with `out` cut) when the result needs more than 255 characters.
// The last few texts made are remembered with their host paths (host_path_from_dos).
bool dos_path_from_host(const char* host_path, bool upper_case, Text& out);

// The working directory as a DOS path in the host's spelling. Returns 0 or a DOS error.
int host_current_directory(Text& out);

// The DOS error number for a failed host call on `path`: ENOENT gives 2 when the
// directory that would hold `path` exists, else 3; ENOTDIR, ENAMETOOLONG and ELOOP 3;
// EACCES, EPERM, EISDIR, EROFS, EBUSY, ETXTBSY, EEXIST and ENOTEMPTY 5; EMFILE and
// ENFILE 4; EBADF 6; EXDEV 17; ENOSPC, EFBIG and EDQUOT 101; anything else 5.
int dos_error_from_errno(int error, const char* path);

// True when the host name `host` (UTF-8) is the DOS name `dos` (n bytes of code page
// 437) compared case-insensitively; a "?" of `dos` matches one host character that
// code page 437 lacks.
bool host_name_matches(const unsigned char* dos, int n, const char* host);

// DOS wildcard match of a host name: "*" any run of characters, "?" any one
// character, everything else case-insensitively; a pattern ending in ".*" also
// matches the name without that extension ("*.*" matches every name).
bool host_name_matches_pattern(const unsigned char* pattern, int n, const char* host);

// Tells the name lookup that the program itself has just created the entry
// `host_path` exclusively (the creation fails when the name is there), so that the
// directory need not be read, nor its status asked, for the next new name.
void note_host_entry_created(const char* host_path);

// Tells the name lookup that time has passed in which other programs may have changed
// directories (a wait for the user: the lookup registers it as the wait hook of
// common/end.h), or that relative paths now start elsewhere (the working directory
// changed): each remembered directory is asked again before its memory answers.
void directories_may_have_changed();

// Calls `visit` for each entry of the open directory `directory_fd` ("." and ".."
// left out) until it returns true. Reads the directory with getdents64 into a fixed
// buffer. Returns 0, or the errno of a failed read.
using EntryVisitor = bool (*)(void* context, const char* name, unsigned char type);
int list_directory(int directory_fd, EntryVisitor visit, void* context);

// The directory holding the last name of `path` (from host_path_from_dos), opened for
// the *at calls of a write, and that last name. The names of a relative path are
// walked from the working directory without following a symbolic link at any of them,
// so that a directory swapped for a link during the run cannot lead a write elsewhere;
// an absolute path's directory is taken as the host resolves it. `fd` is AT_FDCWD for
// a name directly in the working directory. Returns 0 or the errno of the failed step.
struct HostParent {
  int fd;
  const char* name;  // points into the path
};
int open_host_parent(const HostPath& path, HostParent& out);
void close_host_parent(HostParent& parent);
// Tells the name lookup that the program has just made the directory at `at`'s name
// (`host_path`): until something else changes it, it holds only what the program puts
// there, and a name that sorts above all of those is absent without a look inside.
// `made`, when not -1, is the new directory already opened (O_PATH): it is taken rather
// than the name opened again, so that the record is of the very directory the caller
// holds.
void note_host_directory_made(const HostParent& at, const char* host_path, int made = -1);
// The directory `path` names, opened (O_PATH) the same way, its own last name
// included. Returns the descriptor, or -1 with errno set.
int open_host_directory(const HostPath& path);
