// Reading an installer without running it: --list, --check and --extract.
#pragma once

#include <cstdint>
#include <string>

#include "builder/record.h"

struct InstallerInfo {
  std::string path;
  uint64_t file_size = 0;
  uint64_t descriptor_position = 0;  // where the program ends and the descriptor begins
  PackageRecord record;
  uint64_t archive_present = 0;      // bytes behind archive_position
  bool archive_checksum_known = false;
  uint32_t archive_checksum = 0;     // of the bytes present, when they are the archive's length
};

// Finds the descriptor through the locator and reads it; every position and length is
// checked against the file's size before it is used. With `checksum_archive` the
// archive's CRC-32 is computed too (when its length is right). Throws BuildError when
// the file is no readable installer.
InstallerInfo read_installer(const std::string& path, bool checksum_archive = true);
// What keeps the installer from being whole, or empty when it is whole.
std::string installer_problem(const InstallerInfo& info);

int list_installer(const std::string& path, bool json);
int check_installer(const std::string& path);
int extract_installer(const std::string& path, const std::string& dir);
