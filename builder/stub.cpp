#include "builder/stub.h"

#include <cstring>

#include "installer/package/layout.h"

// The stub's bytes, taken into this program when it is built (INSTALLER_STUB_FILE).
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl embedded_installer_stub\n"
    ".hidden embedded_installer_stub\n"
    ".globl embedded_installer_stub_end\n"
    ".hidden embedded_installer_stub_end\n"
    "embedded_installer_stub:\n"
    ".incbin \"" INSTALLER_STUB_FILE
    "\"\n"
    "embedded_installer_stub_end:\n"
    ".previous\n");
extern "C" const char embedded_installer_stub[];
extern "C" const char embedded_installer_stub_end[];

std::string_view installer_stub() {
  return std::string_view(embedded_installer_stub, static_cast<size_t>(embedded_installer_stub_end -
                                                                       embedded_installer_stub));
}

std::optional<size_t> find_locator(std::string_view bytes) {
  const size_t at = bytes.find(std::string_view(layout::locator_signature, 16));
  if (at == std::string_view::npos || bytes.size() - at < layout::locator_size) return std::nullopt;
  return at;
}
