// Copies the archive behind the executable into "TEMPINST.VAH" and checks the copy.
#pragma once

#include <cstdint>

inline constexpr const char* temp_archive_name = "TEMPINST.VAH";

void separate_archive(int32_t position);
// Returns only when "TEMPINST.VAH" is not empty; otherwise ends the program with 0.
void check_archive();
