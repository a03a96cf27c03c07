// Building an installer: a copy of the installer stub, the package's descriptor written
// behind it, the archive appended, and the check of the result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/record.h"
#include "builder/signing.h"
#include "builder/source_tree.h"

struct BuildRequest {
  std::string source_dir;
  std::string output;
  std::optional<std::string> table_file;
  std::optional<std::string> releaser, date, time, picture, viewer, title;
  std::optional<double> bar_step;
  std::vector<std::string> encode;
  TreeOptions tree;
  PasswordSource password;
  bool sha256_file = false;            // also write OUTPUT.sha256
  std::optional<std::string> sign;     // the minisign secret key that signs the installer
  bool detached = false;               // also write OUTPUT.minisig
  std::optional<std::string> machine;  // the stub's (builder/stub.h); default: mkinstaller's own
};

// The record of the package: every descriptor value but the archive's checksum.
PackageRecord make_record(const BuildRequest& request, const std::vector<SourceEntry>& entries);

// The word for byte number `index` of an encoded file (see docs/builder.md).
uint16_t encode_word(uint8_t byte, uint64_t index);

// Builds request.output; throws BuildError (leaving no output behind) on failure.
void build_installer(const BuildRequest& request);

// Writes the picture a build with `request` would show without --picture (its title,
// date and time) to `file`: a raw screen when the name ends in ".bin" (any case), else
// ANSI art. Throws BuildError when it cannot be written.
void print_default_picture(const BuildRequest& request, const std::string& file);
