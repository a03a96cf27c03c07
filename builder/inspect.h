// Reading an installer without running it: --list, --check and --extract.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/record.h"
#include "installer/package/descriptor.h"
#include "installer/package_check.h"

struct InstallerInfo {
  std::string path;
  uint64_t file_size = 0;
  const char* machine = "unknown";   // what the program is for (program_machine)
  uint64_t descriptor_position = 0;  // where the program ends and the descriptor begins
  PackageRecord record;
  std::vector<uint8_t> descriptor_bytes;
  PackageDescriptor descriptor{};  // read by the installer's own reader, into descriptor_bytes
  uint64_t archive_present = 0;    // bytes behind archive_position
  bool archive_checked = false;    // the archive was read and its checksum compared
  bool archive_damaged = false;
  bool program_damaged = false;  // the program's bytes do not match their recorded CRC-32
  // The signing key's id: the one the descriptor records, else (an installer made before
  // it was recorded) the one its trailer names; empty when none.
  std::string key_id;
  // What is wrong when the trailer names another key than the descriptor records, or
  // none: "the signature trailer names key X, not key Y that the descriptor records".
  std::string key_problem;
};

// Finds the descriptor through the locator and reads it; every position and length is
// checked against the file's size before it is used. With `checksum_archive` the
// archive is read through as the installer reads it and its CRC-32 compared (when its
// length is right). Throws BuildError when the file is no readable installer.
InstallerInfo read_installer(const std::string& path, bool checksum_archive = true);
// What keeps the installer from being whole, or empty when it is whole: the installer's
// own judgement (installer/package_check.h), in its words, and then whether its trailer
// names the key that its descriptor records (which the installer, reading no trailer,
// cannot tell).
std::string installer_problem(const InstallerInfo& info);
PackageVerdict installer_verdict(const InstallerInfo& info);

// What --check says of a whole installer: "setup: whole: x86_64 installer, 3 entries,
// archive 13 bytes at 65536".
std::string whole_line(const InstallerInfo& info);
// What --check adds for a signed installer: "; signed by key ID (not verified here)".
std::string signature_note(const InstallerInfo& info);

int list_installer(const std::string& path, bool json);
int check_installer(const std::string& path);
int extract_installer(const std::string& path, const std::string& dir);
