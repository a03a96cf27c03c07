// A static program with a known number of heap allocations: three malloc calls and two
// operator new calls (each of which calls malloc in turn). The zero-allocation test
// counts this program first, so that a counter that sees nothing cannot pass.
#include <cstdlib>
#include <new>

void* volatile keep[5];

int main() {
  for (int i = 0; i < 3; ++i) keep[i] = std::malloc(static_cast<size_t>(16 + i));
  keep[3] = ::operator new(32);
  keep[4] = ::operator new(64);
  ::operator delete(keep[4]);
  ::operator delete(keep[3]);
  for (int i = 0; i < 3; ++i) std::free(keep[i]);
  return 0;
}
