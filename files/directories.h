// Directories and searches with DOS semantics. Failures end the program as the file
// operations do (files/file_io.h), except where a declaration says otherwise.
#pragma once

#include <cstdint>

#include "common/dos_errors.h"
#include "common/end.h"
#include "common/text.h"

// Search attribute that admits directories (plain files always match too).
constexpr uint8_t directory_attribute = 0x10;

enum class IoCheck : uint8_t { FailFast, Deferred };

// "C:\" at the root, else "C:\Path\To\Dir" in the host's spelling, so that changing
// back to it reaches this very directory even beside one differing only in case.
// The name is kept until the program changes directory (change_directory).
Text current_directory(Where where = Where::current());
// For a working directory changed by other means than change_directory (a test's own
// chdir): current_directory asks the host again.
void forget_current_directory();
// A leading drive and colon also selects that drive; a drive alone changes only the drive.
void change_directory(const Text& path, Where where = Where::current());
// One new level, mode 0755 before the umask; an existing name fails with 5.
void make_directory(const Text& path, IoCheck check = IoCheck::FailFast,
                    Where where = Where::current());
// Before a directory is made or reused for writing into: a symbolic link at `path` is
// removed (its target is left alone), so that a real directory takes its place and
// nothing is written through the link. Anything else at the name, or nothing, stays.
void drop_directory_link(const Text& path, Where where = Where::current());
// A directory held open so that the program can come back to it without looking up its
// names again (a walk that keeps the directories of its path).
struct HeldDirectory {
  int fd = -1;
};
// Holds the working directory.
void hold_working_directory(HeldDirectory& held, Where where = Where::current());
// Makes the held directory the working directory again.
void return_to_directory(const HeldDirectory& held, Where where = Where::current());
void release_directory(HeldDirectory& held);
// One level of a walk down a tree: the directory `name` (one plain name, no separator)
// in the working directory, looked up as every name is, then entered and held in `held`
// (what it held before is released). With `make`, a symbolic link at the name is
// removed first (its target left alone) and a missing directory is made (mode 0755
// before the umask), so that nothing is written through a link; without it the
// directory must be there. The level is opened without following a link at it, and
// entered through that very descriptor. A plain file at the name fails with 3.
void enter_level(const Text& name, bool make, HeldDirectory& held, Where where = Where::current());

// What a directory gets once everything in it is made.
struct DirectoryAttributes {
  bool has_mode = false;  // permission bits `mode` (0 to 0777), less the umask
  uint16_t mode = 0;
  bool dated = false;  // the modification time below
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;
};
// Sets them on the directory `path`; a symbolic link at its name is never followed
// (5), nor is anything but a directory changed.
void set_directory_attributes(const Text& path, const DirectoryAttributes& attributes,
                              Where where = Where::current());
// The same for a held directory, which needs no name looked up.
void set_held_directory_attributes(const HeldDirectory& held, const DirectoryAttributes& attributes,
                                   Where where = Where::current());
// DosOk (search_found) when an entry matches `pattern` (DOS wildcards * and ? in its last
// component); with directory_attribute plain files and directories both match. Otherwise the DOS
// error: 18 nothing matches (also for an empty last name, as in "C:"), 3 the directory is missing,
// 15 another drive. Never ends the program.
int find_first(const Text& pattern, uint8_t attributes);
// True when `path` names an existing directory, not a plain file. "*" and "?" are no
// wildcards here: "?" stands for one character code page 437 lacks, as in every path.
// Never ends the program.
bool directory_exists(const Text& path);
// True when `path` names an existing entry of any kind, not following a symbolic link
// at its last name. "*" and "?" are no wildcards here, as in directory_exists. Never
// ends the program.
bool entry_exists(const Text& path);
// For a destination named by a host path (the command line's DIR, absolute or from the
// working directory): every missing level is made, mode 0755 before the umask, as
// mkdir -p does, and the last becomes the current directory, so that current_directory
// names it afterwards whatever characters its names hold. A failure ends the program
// with the report naming the level that failed.
void enter_host_directory(const char* path, Where where = Where::current());
// The DOS path that current_directory gives once enter_host_directory(path) has entered
// the host directory `path`, told before anything is made: its nearest existing level as
// the host resolves it (links followed), the missing levels below it as written ("." and
// ".." taken by their names). Returns 0; 3 when the text passes 255 characters; another
// DOS error when the host cannot tell (a level it may not search): `out` is set only with
// 0. Never ends the program.
int host_directory_text(const char* path, Text& out);
// The bytes an unprivileged writer may still use on the file system that holds the host
// path `path`, or its nearest existing parent when it does not exist yet, and that file
// system's block size; false when the host cannot tell. Never ends the program.
bool host_free_space(const char* path, int64_t& free_bytes, int64_t& block_bytes);

// Result of the last operation made with IoCheck::Deferred, then 0.
int last_io_result();

// The user's home directory (HOME) as a DOS path in the host's spelling; false when
// HOME is unset, not absolute, or its text would not fit. Never ends the program.
bool home_directory(Text& out);

// Absolute, upper-case DOS path with "." and ".." resolved (never above the root), cut
// to 255 characters.
Text expand_path(const Text& path);
// The same into `out`; false when the whole path passes 255 characters (`out` then holds
// it cut, as expand_path gives it).
bool expand_path(const Text& path, Text& out);
