// Copies the archive behind the executable into "TEMPINST.VAH", checking its length
// before and the copy's checksum, and checks the copy.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "files/file_io.h"
#include "installer/package/descriptor.h"

inline constexpr const char* temp_archive_name = "TEMPINST.VAH";

// Copies the archive of `package` from the installer's own file into "TEMPINST.VAH" in
// the current directory, and checks the copy's CRC-32 against the package's. The copy
// is the run's own file (create_own_file): made new, locked until it is erased. A file that does
// not hold exactly the archive's length ends the program before the copy is made (100 when it is
// short, 23 when it has bytes too many); a copy whose bytes do not match the checksum is erased and
// ends the program with 23.
void separate_archive(const PackageDescriptor& package);
// The same copy from `program`, open at its start (separate_archive opens the installer's
// own file); closes it.
void separate_archive_from(DosFile& program, const PackageDescriptor& package);
// Returns only when "TEMPINST.VAH" is not empty; otherwise removes it and ends the
// program with 0.
void check_archive();
