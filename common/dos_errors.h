// The DOS error numbers, as every layer reports them: the file services, the host's
// path mapping, the program start and the runtime-error report.
#pragma once

enum DosError : int {
  DosOk = 0,
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyOpenFiles = 4,
  DosAccessDenied = 5,
  DosInvalidHandle = 6,
  DosNotEnoughMemory = 8,
  DosBadFormat = 11,
  DosInvalidDrive = 15,
  DosNotSameDevice = 17,
  DosNoMoreFiles = 18,
  DosDataError = 23,         // data error: bytes that do not match their checksum
  DosSharingViolation = 32,  // the file is another program's, in use
  DosReadPastEnd = 100,      // short read
  DosWriteFailed = 101,      // short write, disk full
  DosFileNotAssigned = 102,
  DosFileNotOpen = 103,
};

// True when a directory search's result says that an entry matched.
constexpr bool search_found(int result) {
  return result == DosOk;
}
