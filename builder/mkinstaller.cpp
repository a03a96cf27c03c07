// Turns a folder of files into an installer executable.
#include <cstdio>

int main() {
  std::fprintf(stderr, "mkinstaller: not built yet\n");
  return 1;
}
