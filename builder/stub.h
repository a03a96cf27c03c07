// The installer stub that mkinstaller carries inside itself, and the locator through
// which an installer finds its descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The installer program without a package, exactly as it was built.
std::string_view installer_stub();

// Where the locator begins in a program: the first occurrence of its signature in
// `bytes`. Nothing when there is none.
std::optional<size_t> find_locator(std::string_view bytes);
