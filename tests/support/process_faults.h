// Faults of the host's processes and reads, switched on by the tests (the unit tests
// link with _Fork, pread and bytes_at_hand wrapped, see tests/CMakeLists.txt): no process
// can be started, pread fails with EIO in the test program alone, in the processes it
// started alone, or everywhere, or a slow medium holds back the bytes of a copy's slices.
#pragma once

#include <sys/types.h>

enum class ReadsFail { Never, InTestProgram, InStartedProcesses, Everywhere };

struct ProcessFaults {
  bool no_process;  // _Fork fails with EAGAIN
  ReadsFail reads;
  int started;         // processes _Fork started
  bool stop_started;   // each process started is stopped at once (SIGSTOP)
  pid_t last_started;  // the last of them
  int medium_holds;    // the next bytes_at_hand calls find the slice's bytes not at hand
  int medium_asked;    // bytes_at_hand calls
};

extern ProcessFaults process_faults;
