#pragma once

#include <cstdint>

#include "common/text.h"

// Asks for the destination until one is found or created; Esc abandons the installation.
// A destination below which the package's deepest path (`deepest_path` characters,
// check_table's) would pass the 255 characters of a DOS path is refused before anything
// is made for it, as a path that cannot be made is.
void prompt_destination(Text& destination, int32_t deepest_path);
