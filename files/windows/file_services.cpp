// The DOS file services on Windows: files, directories, searches and programs on the
// Win32 API. Drive letters and "\" are Windows's own; names are matched without regard
// to case by Windows itself. The same declarations as on POSIX hosts (files/*.h), the
// same DOS error numbers and the same fail-fast report.
#include <windows.h>

#include <cstring>

#include "common/cp437.h"
#include "common/crc32.h"
#include "common/dos_errors.h"
#include "common/end.h"
#include "files/directories.h"
#include "files/file_io.h"
#include "files/programs.h"
#include "host/windows/windows_paths.h"

namespace {

HANDLE handle_of(const DosFile& file) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file.fd));
}

int fd_of(HANDLE h) {
  return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

[[noreturn]] void fail_wide(DWORD error, const wchar_t* path, const char* operation, Where where) {
  char shown[1024];
  utf8_from_wide(path, shown, sizeof shown);
  report_file_failure(dos_error_from_win32(error), operation, where, shown, win32_reason(error));
}

[[noreturn]] void fail_handle(int code, const DosFile& file, const char* reason,
                              const char* operation, Where where) {
  wchar_t path[wide_path_capacity];
  const DWORD n =
      GetFinalPathNameByHandleW(handle_of(file), path, wide_path_capacity, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= wide_path_capacity) path[0] = L'\0';
  const wchar_t* shown = path;
  if (std::wcsncmp(shown, L"\\\\?\\", 4) == 0) shown += 4;
  char utf8[1024];
  utf8_from_wide(shown, utf8, sizeof utf8);
  report_file_failure(code, operation, where, utf8, reason);
}

void wide_or_fail(const Text& name, WidePath& path, const char* operation, Where where) {
  const int error = wide_from_dos(name, path);
  if (error != 0) report_io_failure(error, operation, where);
}

// Seconds and nanoseconds since 1970 as a FILETIME (100 ns since 1601).
FILETIME file_time(int64_t seconds, uint32_t nanoseconds) {
  const uint64_t ticks =
      static_cast<uint64_t>(seconds + 11644473600LL) * 10000000u + nanoseconds / 100;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return t;
}

bool executable_name(const Text& name) {
  if (name.length < 4 || name.chars[name.length - 4] != '.') return false;
  const int a = upper(name.chars[name.length - 3]), b = upper(name.chars[name.length - 2]),
            c = upper(name.chars[name.length - 1]);
  return (a == 'E' && b == 'X' && c == 'E') || (a == 'C' && b == 'O' && c == 'M') ||
         (a == 'B' && b == 'A' && c == 'T');
}

HANDLE own_file = INVALID_HANDLE_VALUE;
WidePath own_file_path;

// One buffer for copies between files and for the copy's check: large, so that a
// megabyte costs Wine a few reads and writes.
constexpr DWORD copy_buffer_bytes = 1 << 20;
unsigned char copy_buffer[copy_buffer_bytes];

int last_result = 0;

Text own_program_path(Where where) {
  wchar_t path[wide_path_capacity];
  const DWORD n = GetModuleFileNameW(nullptr, path, wide_path_capacity);
  if (n == 0 || n >= wide_path_capacity)
    report_io_failure(DosPathNotFound, "open_own_program", where);
  Text dos;
  if (!dos_from_wide(path, dos)) report_io_failure(DosPathNotFound, "open_own_program", where);
  return dos;
}

void drain_closer();

void open_existing(DosFile& file, const Text& name, uint16_t record_size, bool once,
                   const char* operation, Where where) {
  drain_closer();
  WidePath path;
  wide_or_fail(name, path, operation, where);
  const HANDLE h = CreateFileW(
      path.units, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_wide(GetLastError(), path.units, operation, where);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) fail_wide(GetLastError(), path.units, operation, where);
  file = DosFile{};
  file.fd = fd_of(h);
  file.record_size = record_size;
  file.size = size.QuadPart;
  file.once = once;
  file.cache = 0;  // small reads are served from the read-ahead block
}

// What bears `path` (its attributes `found`) is made room for: a read-only file and a
// directory are refused, anything else is removed.
void clear_wide(const WidePath& path, DWORD found, const char* operation, Where where) {
  drain_closer();
  if ((found & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
    fail_wide(ERROR_ACCESS_DENIED, path.units, operation, where);
  if (!DeleteFileW(path.units)) fail_wide(GetLastError(), path.units, operation, where);
}

void clear_wide(const WidePath& path, const char* operation, Where where) {
  const DWORD found = GetFileAttributesW(path.units);
  if (found != INVALID_FILE_ATTRIBUTES) clear_wide(path, found, operation, where);
}

// A new file by that name, for reading and writing; INVALID_HANDLE_VALUE when the name
// is taken or the creation fails otherwise (GetLastError says which).
HANDLE create_new(const WidePath& path) {
  return CreateFileW(path.units, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Closing a written file costs Wine a request to its server, which the installer
// would wait for once a file. The handles of written files are therefore closed by a
// thread of the program's own, in the order they were handed over, through a ring in
// static storage. The two threads share only the ring's counts; neither waits on a
// kernel object (each wait would be another request): the closer looks at the ring
// every millisecond while it is empty, and whoever needs a file closed waits for the
// ring to drain. Everything that may touch a file written before (a rename, an
// erasure, a link, a new open, the viewer, every end of the run) drains it first.
struct Closer {
  HANDLE thread;         // null: handles are closed where they are given up
  bool tried;            // a start was tried (once a run)
  volatile LONG handed;  // handles put in the ring so far
  volatile LONG closed;  // of those, handles the closer has closed
  volatile LONG stop;    // the closer is to end once the ring is empty
  HANDLE ring[256];
};

Closer closer;

constexpr ULONG closer_capacity = sizeof closer.ring / sizeof closer.ring[0];

// The counts run on past their range (two billion files) as unsigned numbers do.
HANDLE& ring_place(LONG count) {
  return closer.ring[static_cast<ULONG>(count) % closer_capacity];
}

LONG next_count(LONG count) {
  return static_cast<LONG>(static_cast<ULONG>(count) + 1);
}

DWORD WINAPI close_handed(void*) {
  for (;;) {
    const LONG handed = InterlockedCompareExchange(&closer.handed, 0, 0);
    LONG closed = closer.closed;
    if (closed == handed) {
      if (InterlockedCompareExchange(&closer.stop, 0, 0) != 0) return 0;
      Sleep(1);
      continue;
    }
    while (closed != handed) {
      CloseHandle(ring_place(closed));
      closed = next_count(closed);
      InterlockedExchange(&closer.closed, closed);
    }
  }
}

// Returns once every handle handed over is closed.
void drain_closer() {
  if (closer.thread == nullptr) return;
  while (InterlockedCompareExchange(&closer.closed, 0, 0) !=
         InterlockedCompareExchange(&closer.handed, 0, 0))
    Sleep(0);
}

// Ends the closer once it has closed everything; a closer that does not end within two
// seconds (a close that hangs) is left to the process's end.
void end_closer(EndCause) {
  if (closer.thread == nullptr) return;
  InterlockedExchange(&closer.stop, 1);
  if (WaitForSingleObject(closer.thread, 2000) == WAIT_OBJECT_0) CloseHandle(closer.thread);
  closer.thread = nullptr;
}

void close_written(HANDLE h) {
  if (!closer.tried) {
    closer.tried = true;
    add_end_hook(end_closer);
    closer.thread = CreateThread(nullptr, 64 * 1024, close_handed, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  }
  if (closer.thread == nullptr) {
    CloseHandle(h);
    return;
  }
  const LONG handed = closer.handed;
  while (static_cast<ULONG>(handed) -
             static_cast<ULONG>(InterlockedCompareExchange(&closer.closed, 0, 0)) >=
         closer_capacity)
    Sleep(0);
  ring_place(handed) = h;
  InterlockedExchange(&closer.handed, next_count(handed));
}

}  // namespace

void open_read(DosFile& file, const Text& name, uint16_t record_size, Where where) {
  open_existing(file, name, record_size, false, "open_read", where);
}

void open_own_program(DosFile& file, Where where) {
  // Opened once by the name the loader knows (the running file cannot be replaced while
  // it runs), then kept: every later caller gets a duplicate of that handle, at the start.
  static DosFile own_program{};
  static bool opened = false;
  if (!opened) {
    open_existing(own_program, own_program_path(where), 1, false, "open_own_program", where);
    opened = true;
  }
  HANDLE copy;
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(own_program), GetCurrentProcess(), &copy, 0,
                       FALSE, DUPLICATE_SAME_ACCESS))
    report_io_failure(DosTooManyOpenFiles, "open_own_program", where);
  file = own_program;
  file.fd = fd_of(copy);
  LARGE_INTEGER start{};
  SetFilePointerEx(copy, start, nullptr, FILE_BEGIN);
}

void open_read_once(DosFile& file, const Text& name, uint16_t record_size, Where where) {
  open_existing(file, name, record_size, true, "open_read_once", where);
}

void create_write(DosFile& file, const Text& name, uint16_t record_size,
                  const FileAttributes& attributes, Where where) {
  WidePath path;
  wide_or_fail(name, path, "create_write", where);
  // What bears the name is replaced, never written through: a read-only file and a
  // directory are refused, anything else is removed first. The name is looked at only
  // when the creation finds it taken: each look costs Wine a read of the whole
  // directory.
  HANDLE h = create_new(path);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    const DWORD found = GetFileAttributesW(path.units);
    if (found == INVALID_FILE_ATTRIBUTES) fail_wide(e, path.units, "create_write", where);
    clear_wide(path, found, "create_write", where);
    h = create_new(path);
    if (h == INVALID_HANDLE_VALUE) fail_wide(GetLastError(), path.units, "create_write", where);
  }
  (void)executable_name;
  file = DosFile{};
  file.fd = fd_of(h);
  file.record_size = record_size;
  file.dated = attributes.dated;
  file.mtime_seconds = attributes.mtime_seconds;
  file.mtime_nanoseconds = attributes.mtime_nanoseconds;
}

void create_own_file(DosFile& file, const Text& name, uint16_t record_size, Where where) {
  WidePath path;
  wide_or_fail(name, path, "create_own_file", where);
  drain_closer();
  if (own_file != INVALID_HANDLE_VALUE) CloseHandle(own_file);
  own_file = INVALID_HANDLE_VALUE;
  // The lock is the sharing mode of a handle kept open until the file is erased: another
  // run cannot remove or replace it meanwhile.
  const HANDLE h = CreateFileW(path.units, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_wide(GetLastError(), path.units, "create_own_file", where);
  own_file_path = path;
  HANDLE kept;
  if (DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &kept, 0, FALSE,
                      DUPLICATE_SAME_ACCESS))
    own_file = kept;
  file = DosFile{};
  file.fd = fd_of(h);
  file.record_size = record_size;
}

void open_own_file(DosFile& file, const Text& name, uint16_t record_size, bool read_once,
                   Where where) {
  open_existing(file, name, record_size, read_once, "open_own_file", where);
}

bool own_file_held() {
  return own_file != INVALID_HANDLE_VALUE;
}

void erase_own_file(const Text& name, Where where) {
  WidePath path;
  wide_or_fail(name, path, "erase_own_file", where);
  drain_closer();
  if (own_file != INVALID_HANDLE_VALUE) CloseHandle(own_file);
  own_file = INVALID_HANDLE_VALUE;
  if (!DeleteFileW(path.units)) fail_wide(GetLastError(), path.units, "erase_own_file", where);
}

void seek_file(DosFile& file, int64_t position, Where where) {
  if (file.fd == -1) report_io_failure(DosFileNotOpen, "seek_file", where);
  LARGE_INTEGER at;
  at.QuadPart = position * file.record_size;
  if (!SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN))
    fail_handle(dos_error_from_win32(GetLastError()), file, win32_reason(GetLastError()),
                "seek_file", where);
  file.position = at.QuadPart;
}

int64_t file_size(DosFile& file, Where where) {
  if (file.fd == -1) report_io_failure(DosFileNotOpen, "file_size", where);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(file), &size))
    fail_handle(dos_error_from_win32(GetLastError()), file, win32_reason(GetLastError()),
                "file_size", where);
  file.size = size.QuadPart;
  return size.QuadPart / file.record_size;
}

bool at_end(DosFile& file, Where where) {
  return file.position >= file_size(file, where) * file.record_size;
}

namespace {

// Up to `want` bytes of the file from byte `from` (the handle's position then stands
// behind them); returns how many (fewer at its end). The handle is placed first: a read
// at a place of its own (an OVERLAPPED one) costs Wine a request to its server, a move
// of the position none.
DWORD read_at(DosFile& file, void* buffer, DWORD want, int64_t from, Where where) {
  LARGE_INTEGER place;
  place.QuadPart = from;
  if (!SetFilePointerEx(handle_of(file), place, nullptr, FILE_BEGIN))
    fail_handle(dos_error_from_win32(GetLastError()), file, win32_reason(GetLastError()),
                "read_block", where);
  DWORD got = 0;
  auto* at = static_cast<unsigned char*>(buffer);
  while (got < want) {
    DWORD n = 0;
    if (!ReadFile(handle_of(file), at + got, want - got, &n, nullptr))
      fail_handle(dos_error_from_win32(GetLastError()), file, win32_reason(GetLastError()),
                  "read_block", where);
    if (n == 0) break;
    got += n;
  }
  return got;
}

// The read-ahead block: what a file opened for reading holds from `start` on, read in
// one call, so that many small reads (a check's, a decoder's) cost Wine one. It serves
// one file at a time (`fd`, while `held`) and is given up when that file is closed. All
// zero at the start, so that it takes no room in the program file.
struct ReadAhead {
  bool held;
  int fd;
  int64_t start;
  DWORD length;
  unsigned char bytes[256 * 1024];
};

ReadAhead ahead;

// Up to `want` bytes at the file's position; returns how many (fewer at its end).
DWORD read_bytes(DosFile& file, void* buffer, DWORD want, Where where) {
  if (file.fd == -1) report_io_failure(DosFileNotOpen, "read_block", where);
  auto* at = static_cast<unsigned char*>(buffer);
  DWORD got = 0;
  if (file.cache == 0 && want < sizeof ahead.bytes / 4) {
    while (got < want) {
      const int64_t p = file.position + got;
      if (!ahead.held || ahead.fd != file.fd || p < ahead.start ||
          p >= ahead.start + ahead.length) {
        ahead.held = true;
        ahead.fd = file.fd;
        ahead.start = p;
        ahead.length = read_at(file, ahead.bytes, sizeof ahead.bytes, p, where);
        if (ahead.length == 0) break;
      }
      const DWORD offset = static_cast<DWORD>(p - ahead.start);
      DWORD n = ahead.length - offset;
      if (n > want - got) n = want - got;
      std::memcpy(at + got, ahead.bytes + offset, n);
      got += n;
    }
  } else {
    got = read_at(file, at, want, file.position, where);
  }
  file.position += got;
  return got;
}

// Exactly `want` bytes, else failure 100 under read_block's name.
void read_bytes_exactly(DosFile& file, void* buffer, DWORD want, Where where) {
  if (read_bytes(file, buffer, want, where) != want)
    fail_handle(DosReadPastEnd, file, "the file ends before the bytes to be read", "read_block",
                where);
}

void write_bytes(DosFile& file, const void* buffer, DWORD want, Where where) {
  if (file.fd == -1) report_io_failure(DosFileNotOpen, "write_block", where);
  DWORD done = 0;
  const auto* at = static_cast<const unsigned char*>(buffer);
  while (done < want) {
    DWORD n = 0;
    if (!WriteFile(handle_of(file), at + done, want - done, &n, nullptr) || n == 0)
      fail_handle(DosWriteFailed, file, win32_reason(GetLastError()), "write_block", where);
    done += n;
  }
  file.position += done;
  if (file.position > file.size) file.size = file.position;
}

}  // namespace

uint16_t read_block_counted(DosFile& file, void* buffer, uint16_t count, Where where) {
  const DWORD got = read_bytes(file, buffer, DWORD{count} * file.record_size, where);
  return static_cast<uint16_t>(got / file.record_size);
}

void read_block(DosFile& file, void* buffer, uint16_t count, Where where) {
  if (read_block_counted(file, buffer, count, where) != count)
    fail_handle(DosReadPastEnd, file, "the file ends before the bytes to be read", "read_block",
                where);
}

void write_block(DosFile& file, const void* buffer, uint16_t count, Where where) {
  write_bytes(file, buffer, DWORD{count} * file.record_size, where);
}

void copy_records(DosFile& from, DosFile& to, int64_t count, Where where) {
  int64_t left = count * from.record_size;
  // A source that ends too soon gives nothing of itself.
  if (count < 0 || from.size - from.position < left)
    fail_handle(DosReadPastEnd, from, "the file ends before the bytes to be read", "read_block",
                where);
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(left < copy_buffer_bytes ? left : copy_buffer_bytes);
    read_bytes_exactly(from, copy_buffer, chunk, where);
    write_bytes(to, copy_buffer, chunk, where);
    left -= chunk;
  }
}

// Windows gives no word on what its cache holds: every read may wait for the medium, and
// for the read-ahead its cache manager has queued before it.
bool bytes_at_hand(DosFile&, int64_t, int) {
  return true;
}

namespace {

// The copy's check: a thread of the program's own reads back, through a handle of its
// own, each stretch of the copy the copier reports written, and adds it to a CRC-32, on
// another processor where the machine has one. It touches nothing but what is here:
// the reports, the answer and its own buffer; it is ended (and waited for) before the
// program ends, so that its handle never keeps the copy from being erased.
struct CopyCheck {
  HANDLE thread;             // null: no check is running
  HANDLE file;               // the checker's handle of the copy
  HANDLE wake;               // set at each report, at the last and to stop the checker
  volatile LONG64 reported;  // the copy is written up to here
  volatile LONG finished;    // no report follows
  volatile LONG stop;        // the checker is to end without an answer
  volatile LONG answered;    // `sum` holds the checksum of everything reported
  bool abandoned;            // a checker did not stop: no other starts beside it
  uint32_t sum;
  unsigned char buffer[128 * 1024];
};

CopyCheck copy_check;

// Adds bytes `done` to `end` of the copy to `crc`; false when a read fails or finds the
// file shorter.
bool sum_stretch(int64_t done, int64_t end, uint32_t& crc) {
  LARGE_INTEGER place;
  place.QuadPart = done;
  if (!SetFilePointerEx(copy_check.file, place, nullptr, FILE_BEGIN)) return false;
  while (done < end) {
    if (InterlockedCompareExchange(&copy_check.stop, 0, 0) != 0) return false;
    const int64_t rest = end - done;
    const DWORD want = static_cast<DWORD>(
        rest < static_cast<int64_t>(sizeof copy_check.buffer) ? rest : sizeof copy_check.buffer);
    DWORD got = 0;
    if (!ReadFile(copy_check.file, copy_check.buffer, want, &got, nullptr) || got == 0)
      return false;
    crc = crc32_update(crc, copy_check.buffer, got);
    done += got;
  }
  return true;
}

DWORD WINAPI check_copy(void*) {
  uint32_t sum = 0;
  int64_t done = 0;
  for (;;) {
    // The end is read after the last-report mark: a report made before that mark is
    // then seen too.
    const bool last = InterlockedCompareExchange(&copy_check.finished, 0, 0) != 0;
    const int64_t end = InterlockedCompareExchange64(&copy_check.reported, 0, 0);
    if (InterlockedCompareExchange(&copy_check.stop, 0, 0) != 0) return 0;
    if (end > done) {
      if (!sum_stretch(done, end, sum)) return 0;
      done = end;
      continue;
    }
    if (last) {
      copy_check.sum = sum;
      InterlockedExchange(&copy_check.answered, 1);
      return 0;
    }
    WaitForSingleObject(copy_check.wake, INFINITE);
  }
}

// Stops the checker, waits for it and gives up its handles. A checker that does not
// stop within two seconds (a read that hangs on a lost medium) is left to the process's
// end with its handles, which leave the copy free to be erased.
void end_copy_check() {
  if (copy_check.thread == nullptr) return;
  InterlockedExchange(&copy_check.stop, 1);
  SetEvent(copy_check.wake);
  if (WaitForSingleObject(copy_check.thread, 2000) == WAIT_OBJECT_0) {
    CloseHandle(copy_check.thread);
    CloseHandle(copy_check.wake);
    CloseHandle(copy_check.file);
  } else {
    copy_check.abandoned = true;
  }
  copy_check.thread = nullptr;
}

void end_copy_check_on_end(EndCause) {
  end_copy_check();
}

}  // namespace

void start_copy_check(const DosFile& file) {
  end_copy_check();
  if (copy_check.abandoned) return;
  // A handle of its own (its own position), which leaves the copy free to be erased.
  const HANDLE h = ReOpenFile(handle_of(file), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (h == INVALID_HANDLE_VALUE) return;
  const HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wake == nullptr) {
    CloseHandle(h);
    return;
  }
  copy_check.file = h;
  copy_check.wake = wake;
  copy_check.reported = 0;
  copy_check.finished = 0;
  copy_check.stop = 0;
  copy_check.answered = 0;
  copy_check.sum = 0;
  add_end_hook(end_copy_check_on_end);
  copy_check.thread = CreateThread(nullptr, 64 * 1024, check_copy, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (copy_check.thread == nullptr) {
    CloseHandle(wake);
    CloseHandle(h);
  }
}

void copy_check_reached(int64_t end) {
  if (copy_check.thread == nullptr) return;
  InterlockedExchange64(&copy_check.reported, end);
  SetEvent(copy_check.wake);
}

CopyCheckAnswer await_copy_check(uint32_t& checksum, int wait_ms) {
  if (copy_check.thread == nullptr) return CopyCheckAnswer::None;
  InterlockedExchange(&copy_check.finished, 1);
  SetEvent(copy_check.wake);
  if (WaitForSingleObject(copy_check.thread, static_cast<DWORD>(wait_ms)) == WAIT_TIMEOUT)
    return CopyCheckAnswer::Waiting;
  const bool answered = InterlockedCompareExchange(&copy_check.answered, 0, 0) != 0;
  checksum = copy_check.sum;
  end_copy_check();
  return answered ? CopyCheckAnswer::Sum : CopyCheckAnswer::None;
}

void sum_file_bytes(DosFile& file, int64_t from, int64_t end, uint32_t& checksum, Where where) {
  const int64_t kept = file.position;
  LARGE_INTEGER at;
  at.QuadPart = from;
  SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN);
  file.position = from;
  while (file.position < end) {
    const int64_t rest = end - file.position;
    const DWORD chunk = static_cast<DWORD>(rest < copy_buffer_bytes ? rest : copy_buffer_bytes);
    read_bytes_exactly(file, copy_buffer, chunk, where);
    checksum = crc32_update(checksum, copy_buffer, chunk);
  }
  at.QuadPart = kept;
  SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN);
  file.position = kept;
}

void close_file(DosFile& file, Where where) {
  if (file.fd == -1) report_io_failure(DosFileNotOpen, "close_file", where);
  if (ahead.fd == file.fd) ahead.held = false;
  if (file.dated) {
    const FILETIME t = file_time(file.mtime_seconds, file.mtime_nanoseconds);
    (void)SetFileTime(handle_of(file), nullptr, &t, &t);
  }
  // A written file's handle goes to the closer; a read one's (the archive, the program)
  // is closed here.
  if (file.cache == -1)
    close_written(handle_of(file));
  else
    CloseHandle(handle_of(file));
  file.fd = -1;
}

const unsigned char* map_read_only(DosFile& file, int64_t position, int64_t length, Where where) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const int64_t start = position - position % static_cast<int64_t>(info.dwAllocationGranularity);
  const HANDLE mapping = CreateFileMappingW(handle_of(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) report_io_failure(DosNotEnoughMemory, "map_read_only", where);
  const void* view =
      MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                    static_cast<DWORD>(start), static_cast<SIZE_T>(position - start + length));
  CloseHandle(mapping);
  if (view == nullptr) report_io_failure(DosNotEnoughMemory, "map_read_only", where);
  return static_cast<const unsigned char*>(view) + (position - start);
}

void erase_file(const Text& name, Where where) {
  WidePath path;
  wide_or_fail(name, path, "erase_file", where);
  drain_closer();
  if (!DeleteFileW(path.units)) fail_wide(GetLastError(), path.units, "erase_file", where);
}

void rename_file(const Text& old_name, const Text& new_name, Where where) {
  WidePath from, to;
  wide_or_fail(old_name, from, "rename_file", where);
  wide_or_fail(new_name, to, "rename_file", where);
  drain_closer();
  if (!MoveFileExW(from.units, to.units, 0))
    fail_wide(GetLastError(), to.units, "rename_file", where);
}

void report_file_problem(const DosFile& file, int code, const char* reason, const char* operation,
                         Where where) {
  fail_handle(code, file, reason, operation, where);
}

void make_symbolic_link(const Text& name, const unsigned char* target, int length,
                        const FileAttributes& attributes, Where where) {
  WidePath path;
  wide_or_fail(name, path, "make_symbolic_link", where);
  char text[wide_path_capacity];
  if (length <= 0 || length >= wide_path_capacity)
    report_io_failure(DosBadFormat, "make_symbolic_link", where);
  for (int i = 0; i < length; ++i) text[i] = target[i] == '/' ? '\\' : static_cast<char>(target[i]);
  text[length] = '\0';
  wchar_t wide[wide_path_capacity];
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, wide_path_capacity) <= 0)
    report_io_failure(DosBadFormat, "make_symbolic_link", where);
  clear_wide(path, "make_symbolic_link", where);
  // Windows asks for the privilege to make links unless developer mode allows them.
  if (!CreateSymbolicLinkW(path.units, wide,
                           0x2 /* SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE */))
    fail_wide(GetLastError(), path.units, "make_symbolic_link", where);
  (void)attributes;
}

void make_hard_link(const Text& existing, const Text& name, Where where) {
  WidePath from, path;
  wide_or_fail(existing, from, "make_hard_link", where);
  wide_or_fail(name, path, "make_hard_link", where);
  drain_closer();
  const DWORD a = GetFileAttributesW(from.units);
  if (a == INVALID_FILE_ATTRIBUTES) fail_wide(GetLastError(), from.units, "make_hard_link", where);
  if ((a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    fail_wide(ERROR_ACCESS_DENIED, from.units, "make_hard_link", where);
  clear_wide(path, "make_hard_link", where);
  if (!CreateHardLinkW(path.units, from.units, nullptr))
    fail_wide(GetLastError(), path.units, "make_hard_link", where);
}

void flush_open_files() {
  drain_closer();
}

// Directories.

void forget_current_directory() {}

int host_current_directory(Text& out) {
  wchar_t path[wide_path_capacity];
  const DWORD n = GetCurrentDirectoryW(wide_path_capacity, path);
  if (n == 0 || n >= wide_path_capacity) return DosPathNotFound;
  if (n > 3 && path[n - 1] == L'\\') path[n - 1] = L'\0';
  return dos_from_wide(path, out) ? 0 : DosPathNotFound;
}

Text current_directory(Where where) {
  Text out;
  const int error = host_current_directory(out);
  if (error != 0) report_io_failure(error, "current_directory", where);
  return out;
}

void change_directory(const Text& path, Where where) {
  WidePath wide;
  wide_or_fail(path, wide, "change_directory", where);
  // A drive alone ("D:") changes only the drive: to its current directory.
  if (wide.length == 2 && wide.units[1] == L':') {
    wide.units[2] = L'.';
    wide.units[3] = L'\0';
  }
  if (!SetCurrentDirectoryW(wide.units)) {
    // Whatever Windows calls it, a name that is no directory is a path not found.
    const DWORD e = GetLastError();
    const DWORD a = GetFileAttributesW(wide.units);
    fail_wide(a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0
                  ? ERROR_PATH_NOT_FOUND
                  : e,
              wide.units, "change_directory", where);
  }
}

void make_directory(const Text& path, IoCheck check, Where where) {
  WidePath wide;
  int error = wide_from_dos(path, wide);
  if (error == 0 && !CreateDirectoryW(wide.units, nullptr)) {
    const DWORD e = GetLastError();
    if (check == IoCheck::FailFast) fail_wide(e, wide.units, "make_directory", where);
    error = dos_error_from_win32(e);
  }
  if (error != 0 && check == IoCheck::FailFast) report_io_failure(error, "make_directory", where);
  if (check == IoCheck::Deferred) last_result = error;
}

// A held directory is a handle of it; coming back is changing to the path Windows
// gives for that handle.
void hold_working_directory(HeldDirectory& held, Where where) {
  release_directory(held);
  const HANDLE h =
      CreateFileW(L".", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_wide(GetLastError(), L".", "hold_working_directory", where);
  held.fd = fd_of(h);
}

void return_to_directory(const HeldDirectory& held, Where where) {
  wchar_t path[wide_path_capacity];
  const DWORD n =
      GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(static_cast<intptr_t>(held.fd)), path,
                                wide_path_capacity, FILE_NAME_NORMALIZED);
  if (held.fd == -1 || n == 0 || n >= wide_path_capacity || !SetCurrentDirectoryW(path))
    report_io_failure(DosPathNotFound, "return_to_directory", where);
}

void release_directory(HeldDirectory& held) {
  if (held.fd != -1) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(held.fd)));
  held.fd = -1;
}

void set_held_directory_attributes(const HeldDirectory& held, const DirectoryAttributes& attributes,
                                   Where where) {
  if (!attributes.dated) return;
  drain_closer();
  const FILETIME t = file_time(attributes.mtime_seconds, attributes.mtime_nanoseconds);
  wchar_t path[wide_path_capacity];
  const DWORD n =
      GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(static_cast<intptr_t>(held.fd)), path,
                                wide_path_capacity, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= wide_path_capacity)
    report_io_failure(DosPathNotFound, "set_directory_attributes", where);
  const HANDLE h = CreateFileW(path, FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_wide(GetLastError(), path, "set_directory_attributes", where);
  const BOOL set = SetFileTime(h, nullptr, &t, &t);
  CloseHandle(h);
  if (!set) fail_wide(GetLastError(), path, "set_directory_attributes", where);
}

// The time only: Windows keeps no permission bits a mode could give.
void set_directory_attributes(const Text& path, const DirectoryAttributes& attributes,
                              Where where) {
  if (!attributes.dated) return;
  drain_closer();
  WidePath wide;
  wide_or_fail(path, wide, "set_directory_attributes", where);
  const HANDLE h = CreateFileW(
      wide.units, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    fail_wide(GetLastError(), wide.units, "set_directory_attributes", where);
  const FILETIME t = file_time(attributes.mtime_seconds, attributes.mtime_nanoseconds);
  const BOOL set = SetFileTime(h, nullptr, &t, &t);
  CloseHandle(h);
  if (!set) fail_wide(GetLastError(), wide.units, "set_directory_attributes", where);
}

void drop_directory_link(const Text& path, Where) {
  drain_closer();
  WidePath wide;
  if (wide_from_dos(path, wide) != 0) return;
  const DWORD a = GetFileAttributesW(wide.units);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0)
      RemoveDirectoryW(wide.units);
    else
      DeleteFileW(wide.units);
  }
}

void enter_level(const Text& name, bool make, HeldDirectory& held, Where where) {
  if (make) {
    drop_directory_link(name, where);
    if (!entry_exists(name)) make_directory(name, IoCheck::FailFast, where);
  }
  change_directory(name, where);
  hold_working_directory(held, where);
}

int find_first(const Text& pattern, uint8_t attributes) {
  if (pattern.empty() || pattern.last() == ':' || pattern.last() == '\\') return DosNoMoreFiles;
  WidePath wide;
  const int error = wide_pattern_from_dos(pattern, wide);
  if (error != 0) return error;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide.units, &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES ? DosNoMoreFiles
                                                                 : dos_error_from_win32(e);
  }
  int result = DosNoMoreFiles;
  do {
    const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory && (attributes & directory_attribute) == 0) continue;
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0)
      continue;
    result = DosOk;
    break;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return result;
}

int last_io_result() {
  const int r = last_result;
  last_result = 0;
  return r;
}

bool directory_exists(const Text& path) {
  WidePath wide;
  if (wide_from_dos(path, wide) != 0) return false;
  const DWORD a = GetFileAttributesW(wide.units);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool entry_exists(const Text& path) {
  WidePath wide;
  if (wide_from_dos(path, wide) != 0) return false;
  return GetFileAttributesW(wide.units) != INVALID_FILE_ATTRIBUTES;
}

bool home_directory(Text& out) {
  wchar_t home[wide_path_capacity];
  const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", home, wide_path_capacity);
  if (n == 0 || n >= wide_path_capacity) return false;
  return dos_from_wide(home, out);
}

// Programs.

void remember_start_signals() {}

int run_program(const Text& path, const Text& command_line) {
  WidePath program;
  if (const int error = wide_from_dos(path, program); error != 0) return error;
  wchar_t line[wide_path_capacity + 300];
  int n = 0;
  line[n++] = L'"';
  for (int i = 0; i < program.length; ++i) line[n++] = program.units[i];
  line[n++] = L'"';
  if (!command_line.empty()) {
    line[n++] = L' ';
    for (int i = 0; i < command_line.length; ++i) {
      const unsigned char c = command_line.chars[i];
      line[n++] = static_cast<wchar_t>(c < 128 ? c : cp437_glyphs[c]);
    }
  }
  line[n] = L'\0';
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  hand_over_terminal(true);
  drain_closer();
  if (!CreateProcessW(program.units, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                      &child)) {
    const DWORD e = GetLastError();
    hand_over_terminal(false);
    return e == ERROR_BAD_EXE_FORMAT ? DosBadFormat : dos_error_from_win32(e);
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  hand_over_terminal(false);
  return 0;
}

namespace {

// A host path from the command line (UTF-8) in UTF-16; false when it does not fit.
bool wide_from_utf8(const char* path, wchar_t* out, int capacity) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, capacity) > 0;
}

}  // namespace

void enter_host_directory(const char* path, Where where) {
  static wchar_t level[wide_path_capacity];
  if (path[0] == '\0' || !wide_from_utf8(path, level, wide_path_capacity))
    report_io_failure(DosPathNotFound, "enter_host_directory", where);
  int n = 0;
  while (level[n] != L'\0') ++n;
  // Each level in turn, from the first below the drive's root or the working directory.
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  for (int end = 1; end <= n; ++end) {
    if (end < n && !separator(level[end])) continue;
    if (separator(level[end - 1]) || level[end - 1] == L':') continue;  // a root, "a\\b"
    const wchar_t kept = level[end];
    level[end] = L'\0';
    if (!CreateDirectoryW(level, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      fail_wide(GetLastError(), level, "enter_host_directory", where);
    level[end] = kept;
  }
  if (!SetCurrentDirectoryW(level)) fail_wide(GetLastError(), level, "enter_host_directory", where);
}

int host_directory_text(const char* path, Text& out) {
  out = Text();
  wchar_t given[wide_path_capacity];
  wchar_t full[wide_path_capacity];
  if (path[0] == '\0' || !wide_from_utf8(path, given, wide_path_capacity)) return DosPathNotFound;
  // Windows names a directory by its path as given, made whole: no link is resolved.
  const DWORD n = GetFullPathNameW(given, wide_path_capacity, full, nullptr);
  if (n == 0) return dos_error_from_win32(GetLastError());
  if (n >= wide_path_capacity) return DosPathNotFound;
  if (n > 3 && (full[n - 1] == L'\\' || full[n - 1] == L'/')) full[n - 1] = L'\0';
  return dos_from_wide(full, out) ? 0 : DosPathNotFound;
}

bool host_free_space(const char* path, int64_t& free_bytes, int64_t& block_bytes) {
  wchar_t place[wide_path_capacity];
  if (!wide_from_utf8(path, place, wide_path_capacity)) return false;
  int n = 0;
  while (place[n] != L'\0') ++n;
  ULARGE_INTEGER available;
  // The nearest level that exists: its volume is where the new ones go.
  while (!GetDiskFreeSpaceExW(n == 0 ? L"." : place, &available, nullptr, nullptr)) {
    if (n == 0) return false;
    while (n > 0 && place[n - 1] != L'\\' && place[n - 1] != L'/') --n;
    while (n > 0 && (place[n - 1] == L'\\' || place[n - 1] == L'/')) --n;
    place[n] = L'\0';
  }
  DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
  block_bytes = 4096;
  if (n > 0 && place[1] == L':') {
    const wchar_t root[4] = {place[0], L':', L'\\', L'\0'};
    if (GetDiskFreeSpaceW(root, &sectors, &bytes, &free_clusters, &clusters))
      block_bytes = int64_t{sectors} * bytes;
  }
  free_bytes = static_cast<int64_t>(available.QuadPart);
  return true;
}

// Windows has no signal for a closed pipe: the write fails.
void ignore_closed_pipes() {}

int standard_error_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}
