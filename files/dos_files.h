// File, directory and program-start services with DOS semantics: drive letters, "\"
// as the separator, record sizes, DOS error numbers, and fail-fast error handling.
//
// Every operation that can fail ends the program at once when it does, with the report
//   Runtime error NNN at OPERATION in FILE:LINE.
// on standard output and NNN as the exit status (see report_io_failure). The place is
// the call site in the installer's source, captured by the default `where` argument.
// The exceptions report to their caller instead: find_first and run_program through
// their result, and make_directory with IoCheck::Deferred through last_io_result.
//
// The host mapping (drive C: is the host's root, names resolve case-insensitively,
// code page 437 <-> UTF-8) lives in host/posix_paths.h.
#pragma once

#include <cstdint>

#include "common/text.h"

// A call site, captured by a default argument (as std::source_location does; this
// form also builds with compilers whose library lacks it).
struct Where {
  const char* source_file;
  unsigned source_line;
  static constexpr Where current(const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE()) {
    return Where{file, line};
  }
  constexpr const char* file_name() const { return source_file; }
  constexpr unsigned line() const { return source_line; }
};

// DOS error numbers used by the installer.
enum DosError : int {
  DosOk = 0,
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyOpenFiles = 4,
  DosAccessDenied = 5,
  DosInvalidHandle = 6,
  DosNotEnoughMemory = 8,
  DosInvalidFormat = 11,
  DosInvalidDrive = 15,
  DosNotSameDevice = 17,
  DosNoMoreFiles = 18,
  DosReadPastEnd = 100,   // short read
  DosWriteFailed = 101,   // short write, disk full
  DosFileNotAssigned = 102,
  DosFileNotOpen = 103,
};

// An open file. Positions, sizes and counts are in records of `record_size` bytes.
// The services keep the file's position and size and move its data through a block of
// their own (one of a few fixed blocks), so that reading and writing in small records
// does not cost a system call each. A write the disk cannot take is therefore
// reported by the call that writes the block out: a later write_block, seek_file or
// close_file of that file. Whatever the program has written reaches the disk at every
// end of the program (halt_program, the failure report, a fatal signal).
struct DosFile {
  int fd = -1;
  uint16_t record_size = 1;
  int8_t cache = -1;    // the block serving this file, -1 for none
  int64_t position = 0;  // in bytes
  int64_t size = 0;      // in bytes
};

// How many files can have a block at once, and its size; a further file is served by
// the host's calls directly.
constexpr int file_cache_count = 4;
constexpr int file_cache_bytes = 64 * 1024;

// Search attribute that admits directories (plain files always match too).
constexpr uint8_t directory_attribute = 0x10;

enum class IoCheck : uint8_t { FailFast, Deferred };

// The running executable as a DOS path in the host's spelling (docs/platform.md).
Text own_program_path(Where where = Where::current());
void open_read(DosFile& file, const Text& name, uint16_t record_size,
               Where where = Where::current());
// A new or emptied file. A symbolic link at that name is removed, never followed.
// An existing file without write permission bits is refused (5), even for root.
// A name ending in .EXE, .COM or .BAT is made executable.
void create_write(DosFile& file, const Text& name, uint16_t record_size,
                  Where where = Where::current());
void seek_file(DosFile& file, int32_t position, Where where = Where::current());
int32_t file_size(DosFile& file, Where where = Where::current());
bool at_end(DosFile& file, Where where = Where::current());
// Exactly `count` records, else failure 100.
void read_block(DosFile& file, void* buffer, uint16_t count, Where where = Where::current());
// Up to `count` records; returns how many whole records were read.
uint16_t read_block_counted(DosFile& file, void* buffer, uint16_t count,
                            Where where = Where::current());
// Exactly `count` records, else failure 101.
void write_block(DosFile& file, const void* buffer, uint16_t count,
                 Where where = Where::current());
void close_file(DosFile& file, Where where = Where::current());
// A read-only view of `length` bytes of the file from byte `position`; it stays valid
// after the file is closed, for the rest of the run. Fails with 8 when it cannot be made.
const unsigned char* map_read_only(DosFile& file, int32_t position, int32_t length,
                                   Where where = Where::current());
void erase_file(const Text& name, Where where = Where::current());
// Fails with 5 when `new_name` exists (atomically).
void rename_file(const Text& old_name, const Text& new_name, Where where = Where::current());
// "C:\" at the root, else "C:\Path\To\Dir" in the host's spelling, so that changing
// back to it reaches this very directory even beside one differing only in case.
Text current_directory(Where where = Where::current());
// A leading drive and colon also selects that drive; a drive alone changes only the drive.
void change_directory(const Text& path, Where where = Where::current());
// One new level; an existing name fails with 5.
void make_directory(const Text& path, IoCheck check = IoCheck::FailFast,
                    Where where = Where::current());
// 0 when an entry matches `pattern` (DOS wildcards * and ? in its last component);
// with directory_attribute plain files and directories both match. Otherwise the
// DOS error: 18 nothing matches (also for an empty last name, as in "C:"), 3 the
// directory is missing, 15 another drive. Never ends the program.
int find_first(const Text& pattern, uint8_t attributes);
// True when `path` (no wildcards) names an existing directory, not a plain file.
// Never ends the program.
bool directory_exists(const Text& path);
// Starts the program directly (no shell) with `command_line` as its only arguments
// (none when empty), the current directory and environment, the console handed back
// to the user's terminal meanwhile, and waits for it. Returns 0 when it ran (whatever
// its exit status), else 2 missing, 3 missing directory, 5 not executable, 11 bad format.
int run_program(const Text& path, const Text& command_line);
// Result of the last operation made with IoCheck::Deferred, then 0.
int last_io_result();
// Absolute, upper-case DOS path with "." and ".." resolved (never above the root).
Text expand_path(const Text& path);

// Writes out what the blocks hold for files open for writing, as the system does for
// a program that ends; errors are not reported. Safe in a signal handler.
void flush_open_files();

// Ends the program with `status`, after the console has been given back.
[[noreturn]] void halt_program(int status);
// The fail-fast report: restores the console, writes the report, exits with `code`.
[[noreturn]] void report_io_failure(int code, const char* operation, Where where);

// For tests: replaces the process exit of halt_program (and of the report, after the
// report has been written). The handler must not return.
using HaltHandler = void (*)(int status);
void set_halt_handler(HaltHandler handler);
