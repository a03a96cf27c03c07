// Building an installer: the generated descriptor source, the compiler runs, the
// archive appended behind the executable, and the check of the result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/record.h"
#include "builder/source_tree.h"

struct BuildRequest {
  std::string source_dir;
  std::string output;
  std::optional<std::string> table_file;
  std::optional<std::string> releaser, date, time, picture, viewer;
  std::optional<double> bar_step;
  std::vector<std::string> encode;
  std::optional<std::string> emit_source;
};

// The record of the package: every descriptor value, archive_position still open.
PackageRecord make_record(const BuildRequest& request, const std::vector<SourceEntry>& entries);

// The C++ source that defines `package_descriptor` and the package record section.
std::string generate_source(const PackageRecord& record);

// The word for byte number `index` of an encoded file (see docs/builder.md).
uint16_t encode_word(uint8_t byte, uint64_t index);

// Builds request.output; throws BuildError (leaving no output behind) on failure.
void build_installer(const BuildRequest& request);
