// Reading an installer without running it: --list, --check and --extract.
#pragma once

#include <cstdint>
#include <string>

#include "builder/elf_file.h"
#include "builder/record.h"

struct InstallerInfo {
  std::string path;
  ElfImage elf;
  PackageRecord record;
  uint64_t archive_present = 0;              // bytes behind archive_position
  bool compiled_descriptor_checked = false;  // the compiled-in descriptor was found and agrees
};

// Finds and parses the package record; throws BuildError when the file is no readable
// installer (no record, damaged record, record and compiled-in descriptor disagree).
InstallerInfo read_installer(const std::string& path);
// What keeps the installer from being whole, or empty when it is whole.
std::string installer_problem(const InstallerInfo& info);

int list_installer(const std::string& path, bool json);
int check_installer(const std::string& path);
int extract_installer(const std::string& path, const std::string& dir);
