// Copies the archive behind the executable into "TEMPINST.VAH" and checks the copy.
#pragma once

#include <cstdint>

#include "common/text.h"

inline constexpr const char* temp_archive_name = "TEMPINST.VAH";

// The most bytes the copies move between two looks at the screen: a few milliseconds'
// work, so that frames and blinking keep their time during a large file.
inline constexpr int32_t copy_slice = 8 << 20;

// Copies the installer's own file from `position` to its end into "TEMPINST.VAH" in
// the current directory. The copy is the run's own file (create_own_file): made new,
// locked until it is erased.
void separate_archive(int32_t position);
// The same copy from the file `source` (separate_archive names the installer's own).
void separate_archive_from(const Text& source, int32_t position);
// Returns only when "TEMPINST.VAH" is not empty; otherwise removes it and ends the
// program with 0.
void check_archive();

// The CRC-32 (common/crc32.h) of the archive the most recent separation copied.
extern uint32_t separation_checksum;
