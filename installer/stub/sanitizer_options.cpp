// The sanitizer builds' installer program: the leak check is off, because it cannot run
// under ptrace (the end-to-end tests slow the installer down with strace), and an
// installer that never allocates has nothing to leak.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}
