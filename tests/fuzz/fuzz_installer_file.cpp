// mkinstaller's reader of installer files (--list, --check, --extract) on crafted files:
// a small sound installer (a program with its locator, a descriptor, an archive) with
// bytes patched, the file cut or extended, and the descriptor's checksum made right
// again or not. Whatever the file says, the reader refuses it with a BuildError or
// returns what lies within the file; it never reads or allocates by a size the file
// does not have (libFuzzer's memory limit catches an allocation by a crafted size).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder/errors.h"
#include "builder/inspect.h"
#include "builder/record.h"
#include "common/crc32.h"
#include "installer/package/layout.h"

namespace {

constexpr size_t program_size = 256;  // a stand-in program: its locator, then padding

// Format 4 (the archive on the page after the descriptor), or format 2 when `unpadded`
// (fixed records, the archive right behind them).
std::vector<uint8_t> sound_installer(bool unpadded) {
  PackageRecord r;
  r.bar_step = 12.5;
  r.releaser_stored = std::string(10, static_cast<char>(0x5A));
  r.time = "12:00";
  r.date = "01-01-99";
  r.viewer_path = "\\DOCS\\READ.EXE";
  r.entries = {{"A.TXT", EntryKind::File, 0, 3, false, false, 0, 0, false, 0, {}},
               {"DOCS", EntryKind::Directory, 0, 0, false, false, 0, 0, false, 0, {}},
               {"READ.EXE", EntryKind::File, 3, 2, false, false, 0, 0, false, 0, {}}};
  if (unpadded) r.format_version = layout::fixed_records_format_version;
  const std::string archive = "abcde";
  r.archive_checksum = crc32_update(0, archive.data(), archive.size());
  std::vector<uint8_t> file(program_size, 0);
  for (int i = 0; i < 16; ++i) file[16 + i] = static_cast<uint8_t>(layout::locator_signature[i]);
  layout::put64(file.data() + 16 + layout::locator_descriptor_position, program_size);
  std::vector<uint8_t> descriptor = serialize_record(r, program_size);
  if (unpadded) {
    layout::put16(descriptor.data() + layout::at_format_version, layout::unaligned_format_version);
    layout::put64(descriptor.data() + layout::at_archive_position,
                  program_size + descriptor.size());
    layout::put32(descriptor.data() + layout::at_descriptor_checksum, 0);
    layout::put32(descriptor.data() + layout::at_descriptor_checksum,
                  crc32_update(0, descriptor.data(), descriptor.size()));
  }
  file.insert(file.end(), descriptor.begin(), descriptor.end());
  if (!unpadded) file.resize(layout::archive_start(file.size()), 0);
  file.insert(file.end(), archive.begin(), archive.end());
  return file;
}

const std::vector<uint8_t> sound[2] = {sound_installer(false), sound_installer(true)};

void reseal(std::vector<uint8_t>& file) {
  const size_t at = program_size;
  if (file.size() < at + layout::header_size) return;
  const uint64_t length = layout::get64(file.data() + at + layout::at_descriptor_length);
  if (length < layout::at_descriptor_checksum + 4 || length > file.size() - at) return;
  layout::put32(file.data() + at + layout::at_descriptor_checksum, 0);
  layout::put32(file.data() + at + layout::at_descriptor_checksum,
                crc32_update(0, file.data() + at, static_cast<size_t>(length)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // data[0]: bit 0 reseal, bit 1 cut, bit 2 extend, bit 3 format 2; data[1..2]: cut or
  // extension length; then patches of four bytes: offset (3 bytes, little-endian) and value.
  if (size < 3) return 0;
  std::vector<uint8_t> file = sound[(data[0] >> 3) & 1];
  for (size_t i = 3; i + 4 <= size; i += 4) {
    const size_t at = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % file.size();
    file[at] = data[i + 3];
  }
  const size_t amount = data[1] | data[2] << 8;
  if ((data[0] & 2) != 0) file.resize(file.size() - amount % file.size());
  if ((data[0] & 4) != 0) file.resize(file.size() + amount, 'z');
  if ((data[0] & 1) != 0) reseal(file);

  const int fd = memfd_create("installer", 0);
  if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
    std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  try {
    const InstallerInfo info = read_installer(path);
    // What was read lies within the file; what lies behind the archive's position is
    // all of the file there is past it.
    const auto archive_at = static_cast<uint64_t>(info.record.archive_position);
    if (info.file_size != file.size() || info.descriptor_position >= info.file_size ||
        info.archive_present != (info.file_size > archive_at ? info.file_size - archive_at : 0))
      std::abort();
    (void)installer_problem(info);
  } catch (const BuildError&) {
  }
  close(fd);
  return 0;
}
