/*
 * Carries the stub programs inside this executable and hands them out as views. The assembler's
 * .incbin puts each stub's bytes in read-only data between two symbols; carried_stubs.inc is then
 * included again with another CARRIED_STUB, which turns the same rows into a table of those
 * symbols. The lookups read that table through carried_stubs(), and their views point into the
 * program's own image, so they hold for the whole run.
 */
#include "builder/stub.h"

#include <cstring>

#include "installer/package/layout.h"

// The stubs' bytes, taken into this program when it is built: carried_stubs.inc, which
// the build writes, holds a row CARRIED_STUB(MACHINE, "FILE") for each stub it built.
#define CARRIED_STUB(machine, file)                \
  asm(".section .rodata\n"                         \
      ".balign 16\n"                               \
      ".globl embedded_stub_" #machine             \
      "\n"                                         \
      ".hidden embedded_stub_" #machine            \
      "\n"                                         \
      ".globl embedded_stub_" #machine             \
      "_end\n"                                     \
      ".hidden embedded_stub_" #machine            \
      "_end\n"                                     \
      "embedded_stub_" #machine                    \
      ":\n"                                        \
      ".incbin \"" file                            \
      "\"\n"                                       \
      "embedded_stub_" #machine                    \
      "_end:\n"                                    \
      ".previous\n");                              \
  extern "C" const char embedded_stub_##machine[]; \
  extern "C" const char embedded_stub_##machine##_end[];
#include "carried_stubs.inc"
#undef CARRIED_STUB

namespace {

struct StubRow {
  const char* machine;
  const char* begin;
  const char* end;
};

#define CARRIED_STUB(machine, file) \
  {#machine, embedded_stub_##machine, embedded_stub_##machine##_end},
constexpr StubRow stub_rows[] = {
#include "carried_stubs.inc"
};
#undef CARRIED_STUB

}  // namespace

const std::vector<CarriedStub>& carried_stubs() {
  // Filled once, at the first call; the reference stays valid afterwards.
  static const std::vector<CarriedStub> stubs = [] {
    std::vector<CarriedStub> all;
    for (const StubRow& row : stub_rows)
      all.push_back(
          {row.machine, std::string_view(row.begin, static_cast<size_t>(row.end - row.begin))});
    return all;
  }();
  return stubs;
}

std::optional<CarriedStub> carried_stub(std::string_view machine) {
  for (const CarriedStub& stub : carried_stubs())
    if (stub.machine == machine) return stub;
  return std::nullopt;
}

std::string_view own_machine() {
  return INSTALLER_OWN_MACHINE;
}

std::string_view installer_stub() {
  // carried_stubs.inc must hold a row for own_machine().
  return carried_stub(own_machine())->program;
}

std::optional<size_t> find_locator(std::string_view bytes) {
  // The explicit length compares 16 raw bytes, with no need of a terminating zero.
  const size_t at = bytes.find(std::string_view(layout::locator_signature, 16));
  // A signature too close to the end leaves no room for a whole locator; a later one would have
  // even less.
  if (at == std::string_view::npos || bytes.size() - at < layout::locator_size) return std::nullopt;
  return at;
}
