// The installer stubs that mkinstaller carries inside itself, one for each machine, and
// the locator through which an installer finds its descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// An installer program without a package, exactly as it was built, for the machine
// that --arch names (program_machine says the same of its header).
struct CarriedStub {
  std::string_view machine;
  std::string_view program;
};

// Every stub carried, in the build's order of machines.
const std::vector<CarriedStub>& carried_stubs();
// The stub for `machine`, when one is carried.
std::optional<CarriedStub> carried_stub(std::string_view machine);
// The machine mkinstaller itself was built for: the default of --arch.
std::string_view own_machine();
// The stub for own_machine().
std::string_view installer_stub();

// Where the locator begins in a program: the first occurrence of its signature in
// `bytes`. Nothing when there is none.
std::optional<size_t> find_locator(std::string_view bytes);
