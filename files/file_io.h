// Files with DOS semantics: drive letters, "\" as the separator, record sizes, DOS
// error numbers (common/dos_errors.h), fail-fast error handling.
//
// Every operation that can fail ends the program at once when it does, with the report
//   Runtime error NNN at OPERATION in FILE:LINE.
// on standard output and NNN as the exit status (common/end.h). The place is the call
// site in the installer's source, captured by the default `where` argument.
//
// The host mapping (drive C: is the host's root, names resolve case-insensitively,
// code page 437 <-> UTF-8) lives in host/posix_paths.h.
#pragma once

#include <cstdint>

#include "common/dos_errors.h"
#include "common/end.h"
#include "common/text.h"

// An open file. Positions, sizes and counts are in records of `record_size` bytes, 64 bits
// wide on every host (files and archives past 4 GiB).
// The services keep the file's position and size and move its data through a block of
// their own (one of a few fixed blocks), so that reading and writing in small records
// does not cost a system call each. A write the disk cannot take is therefore
// reported by the call that writes the block out: a later write_block, seek_file or
// close_file of that file. Whatever the program has written reaches the disk at every
// end of the program (halt_program, the failure report, a fatal signal).
struct DosFile {
  int fd = -1;
  uint16_t record_size = 1;
  int8_t cache = -1;     // the block serving this file, -1 for none
  bool dated = false;    // close_file sets the modification time below
  int64_t position = 0;  // in bytes
  int64_t size = 0;      // in bytes
  bool once = false;     // read once front to back, then erased (open_read_once)
  int64_t released = 0;  // bytes of a file read once that were given back to the host
  bool paced = false;    // read no further ahead than bytes_at_hand asks
  int64_t asked = 0;     // bytes_at_hand has asked the host for the file up to here
  int64_t held = 0;      // the host held the file up to here before it was asked
  uint8_t fast = 0;      // large slices the medium gave at once, in a row (bytes_at_hand)
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;
};

// What a new file gets besides its bytes.
struct FileAttributes {
  bool executable = false;    // mode 0755 instead of 0644, before the umask
  bool has_mode = false;      // `mode` instead of either, before the umask
  uint16_t mode = 0;          // permission bits, 0 to 0777
  bool dated = false;         // the modification time below is set when the file is closed
  int64_t mtime_seconds = 0;  // since 1970-01-01 UTC
  uint32_t mtime_nanoseconds = 0;
};

// How many files can have a block at once, and its size; a further file is served by
// the host's calls directly.
constexpr int file_cache_count = 4;
constexpr int file_cache_bytes = 64 * 1024;

// The running program's own file, open for reading at its start. The file is opened
// once, at the first call, through the kernel's own link to the running executable, and
// that descriptor is kept for the run: every call gives a new descriptor of that very
// file (sharing its position; one open at a time), never a file found again by a name,
// which may meanwhile lead to another.
void open_own_program(DosFile& file, Where where = Where::current());
// Takes `fd`, a host descriptor open for reading, as `file`, at its start; close_file
// closes it.
void take_descriptor(DosFile& file, int fd, uint16_t record_size, Where where = Where::current());
void open_read(DosFile& file, const Text& name, uint16_t record_size,
               Where where = Where::current());
// As open_read, for a temporary copy that is read once from front to back and erased
// afterwards: what has been read is cut out of the file as the reading passes it, so
// that the host never writes those pages to the disk. Reading goes forwards only; a
// seek back finds zeros where the data was.
void open_read_once(DosFile& file, const Text& name, uint16_t record_size,
                    Where where = Where::current());
// A new file. What bears the name is replaced, never written through: an existing
// file is removed first (a hard link of it elsewhere keeps its content), a symbolic
// link is removed, not followed. A directory, an existing file without write
// permission bits (even for root) and a FIFO, device or socket (never opened) are
// refused with 5. The file gets mode 0755 when `attributes` say it is executable or
// its name ends in .EXE, .COM or .BAT, else 0644 (before the umask); a dated file gets
// its modification time when it is closed.
void create_write(DosFile& file, const Text& name, uint16_t record_size,
                  const FileAttributes& attributes, Where where = Where::current());
inline void create_write(DosFile& file, const Text& name, uint16_t record_size,
                         Where where = Where::current()) {
  create_write(file, name, record_size, FileAttributes{}, where);
}
// The run's own file, opened for writing: made new (mode 0600) in place of whatever
// bore its name, which is removed unopened, and locked until erase_own_file or the
// end of the program. A file at the name that another run holds locked ends the
// program with 32 (sharing violation) and a line saying so; one that cannot be
// removed (another user's, in a directory with the sticky bit) with 5. One own file
// at a time: a second creation gives up the first.
void create_own_file(DosFile& file, const Text& name, uint16_t record_size,
                     Where where = Where::current());
// The own file opened again for reading (with `read_once`, as open_read_once reads).
// It must be the very file create_own_file made: the same file, this user's, with
// one name; anything else ends the program with 5 and a line saying so.
void open_own_file(DosFile& file, const Text& name, uint16_t record_size, bool read_once = false,
                   Where where = Where::current());
// Erases the own file and gives up its lock; a missing one ends the program with 2, a
// different file at its name is left alone and ends it with 5.
void erase_own_file(const Text& name, Where where = Where::current());
// True while the run holds its own file (made and not yet erased).
bool own_file_held();
void seek_file(DosFile& file, int64_t position, Where where = Where::current());
int64_t file_size(DosFile& file, Where where = Where::current());
bool at_end(DosFile& file, Where where = Where::current());
// Exactly `count` records, else failure 100.
void read_block(DosFile& file, void* buffer, uint16_t count, Where where = Where::current());
// Up to `count` records; returns how many whole records were read.
uint16_t read_block_counted(DosFile& file, void* buffer, uint16_t count,
                            Where where = Where::current());
// Exactly `count` records, else failure 101.
void write_block(DosFile& file, const void* buffer, uint16_t count, Where where = Where::current());
// Moves exactly `count` records from `from` to `to` in as few host calls as the data
// allows: the host copies file to file where it can, and the bytes pass through the
// program only where they must. Fails as read_block and write_block do, under their
// names: 100 when `from` holds fewer records (nothing is written then), 101 when the
// disk takes fewer (what fit stays). Everything moved is at the host when it returns.
void copy_records(DosFile& from, DosFile& to, int64_t count, Where where = Where::current());
// Before a slice of a copy whose caller keeps a screen and the keyboard going between
// slices (each sized to take a few milliseconds of the medium's time): asks the host for
// the next `count` bytes of `from` and for eight times as many behind them, and waits up
// to `wait_ms` milliseconds for the `count` bytes to be at hand. True when they are, so
// that reading them waits for no medium (also when the host cannot tell); false when they
// are still on their way: the caller keeps its screen going and asks again. While it
// asks, the host reads `from` no further ahead than asked: on a slow medium no read waits
// behind a read-ahead window of megabytes queued before it, and what is on its way is
// some 40 ms of the medium's time. A medium that has given slices of a megabyte or more
// within a few milliseconds twice in a row is left to the host's own read-ahead (which
// holds a read no longer than its window takes at that speed: 8 MiB, 32 ms at 256 MiB/s),
// until the slices asked for are smaller again. Never ends the program.
bool bytes_at_hand(DosFile& from, int64_t count, int wait_ms);
// A copy checked while it is made. start_copy_check starts a second process (on
// Windows a thread of the program's own) that reads back each stretch of `file` that
// copy_check_reached reports written and adds it to a CRC-32 (common/crc32.h), on
// another processor where the machine has one, so that the check costs the copy no
// time. The checking process only reads, takes none of the program's signals, and ends
// when the program does.
void start_copy_check(const DosFile& file);
// The copy has written the file from its first byte up to byte `end`. Never waits for
// the checking process: an end the channel does not take at once goes with the next.
void copy_check_reached(int64_t end);
// After the last report: the checking process's answer, waited for up to `wait_ms`
// milliseconds. Sum: `checksum` is the CRC-32 of everything reported. None: there is
// no answer (no process could be started, or it could not read it all). Waiting: not
// yet; the caller keeps its screen and keyboard going and asks again. The process is
// ended once an answer or none is known (a stopped one too).
enum class CopyCheckAnswer : uint8_t { Sum, None, Waiting };
CopyCheckAnswer await_copy_check(uint32_t& checksum, int wait_ms);
// Adds bytes `from` to `end` of the file to `checksum` (its position stays); fails as
// read_block does.
void sum_file_bytes(DosFile& file, int64_t from, int64_t end, uint32_t& checksum,
                    Where where = Where::current());
// Writes out the file's block, sets the modification time of a dated file, closes it.
void close_file(DosFile& file, Where where = Where::current());
// A read-only view of `length` bytes of the file from byte `position`; it stays valid
// after the file is closed, for the rest of the run. Fails with 8 when it cannot be made.
const unsigned char* map_read_only(DosFile& file, int64_t position, int64_t length,
                                   Where where = Where::current());
void erase_file(const Text& name, Where where = Where::current());
// A symbolic link `name` holding the `length` bytes of `target` (1 to 4095, none of them
// NUL), exactly: what bears the name is replaced as create_write replaces it (a file or a
// link removed, never followed; a directory or a read-only file refused with 5).
// A dated `attributes` gives the link itself its modification time.
void make_symbolic_link(const Text& name, const unsigned char* target, int length,
                        const FileAttributes& attributes, Where where = Where::current());
// `name` made a second name of the file `existing` (a hard link): what bears `name` is
// replaced as by make_symbolic_link. `existing` must be a plain file; a symbolic link at
// its name is never followed (5), a missing one fails as a missing file does.
void make_hard_link(const Text& existing, const Text& name, Where where = Where::current());
// Fails with 5 when `new_name` exists (atomically).
void rename_file(const Text& old_name, const Text& new_name, Where where = Where::current());
// Ends the program with the report of `code`, its second line naming the open `file`
// and `reason` (for a fault the caller found in the file's contents).
[[noreturn]] void report_file_problem(const DosFile& file, int code, const char* reason,
                                      const char* operation, Where where = Where::current());
// Writes out what the blocks hold for files open for writing, as the system does for
// a program that ends; errors are not reported. Safe in a signal handler.
void flush_open_files();
