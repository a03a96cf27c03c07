#include "installer/word_stream.h"

#include "files/dos_files.h"

namespace {

constexpr uint16_t block_words = 2048;

}  // namespace

void convert_word_stream(const Text& encoded_name, const Text& final_name,
                         const FileAttributes& attributes, void (*between_blocks)()) {
  unsigned char words[block_words * 2];
  unsigned char bytes[block_words];
  DosFile encoded;
  DosFile unpacked;
  open_read(encoded, encoded_name, 2);
  create_write(unpacked, temp_unpack_name, 1, attributes);
  do {
    uint16_t n = read_block_counted(encoded, words, block_words);
    if (n > block_words) n = block_words;
    for (uint16_t k = 0; k < n; ++k)
      bytes[k] = word_value(static_cast<uint16_t>(words[2 * k] | words[2 * k + 1] << 8));
    write_block(unpacked, bytes, n);
    if (between_blocks != nullptr) between_blocks();
  } while (!at_end(encoded));
  close_file(encoded);
  close_file(unpacked);
  // A second install into the same place finds the final name taken: the old file is
  // replaced as every other installed file is. Erasing refuses a directory and a
  // read-only file, which end the run with their report.
  if (search_found(find_first(final_name, directory_attribute))) erase_file(final_name);
  rename_file(temp_unpack_name, final_name);
  erase_file(encoded_name);
}
