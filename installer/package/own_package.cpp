// The installer's own package: found through the locator that mkinstaller fills in,
// read from the installer's own file, checked, and kept for the whole run.
#include "common/dos_errors.h"
#include "common/end.h"
#include "files/file_io.h"
#include "installer/package/descriptor.h"
#include "installer/package/layout.h"

namespace {

struct Locator {
  unsigned char bytes[layout::locator_size];
};

constexpr Locator empty_locator() {
  Locator l{};
  for (int i = 0; i < 16; ++i)
    l.bytes[i] = static_cast<unsigned char>(layout::locator_signature[i]);
  return l;
}

PackageDescriptor own_package{};
bool own_package_read = false;

}  // namespace

// Read through a volatile object, so that the compiler cannot fold the zero that the
// program is built with into the code.
__attribute__((used)) volatile const Locator package_locator = empty_locator();

const PackageDescriptor* read_own_package(DescriptorProblem& problem) {
  problem = DescriptorProblem::None;
  if (own_package_read) return &own_package;
  unsigned char locator[layout::locator_size];
  for (int i = 0; i < layout::locator_size; ++i) locator[i] = package_locator.bytes[i];
  const uint64_t position = layout::get64(locator + layout::locator_descriptor_position);

  DosFile program;
  open_own_program(program);
  const int64_t size = file_size(program);
  problem = DescriptorProblem::Length;
  if (position == 0 || position > static_cast<uint64_t>(size) ||
      static_cast<uint64_t>(size) - position < uint64_t{layout::entries_start}) {
    close_file(program);
    return nullptr;
  }
  unsigned char header[layout::header_size];
  seek_file(program, static_cast<int64_t>(position));
  read_block(program, header, layout::header_size);
  const uint64_t length = layout::get64(header + layout::at_descriptor_length);
  if (length > static_cast<uint64_t>(size) - position || length < uint64_t{layout::entries_start}) {
    close_file(program);
    return nullptr;
  }
  const unsigned char* bytes =
      map_read_only(program, static_cast<int64_t>(position), static_cast<int64_t>(length));
  close_file(program);
  problem = read_descriptor(bytes, length, position, own_package);
  if (problem != DescriptorProblem::None) return nullptr;
  own_package_read = true;
  return &own_package;
}

const PackageDescriptor& open_own_package() {
  DescriptorProblem problem;
  const PackageDescriptor* package = read_own_package(problem);
  if (package == nullptr) report_io_failure(DosBadFormat, "open_own_package", Where::current());
  return *package;
}
