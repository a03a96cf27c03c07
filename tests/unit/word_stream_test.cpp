/*
 * Checks a conversion that turns a file of 16-bit little-endian words into a file of bytes, one
 * byte for each word. The output is written in blocks to TEMPUNP.TMP, which then takes the final
 * name, and the encoded file is removed after success. The tests work with real files in scratch
 * directories and look at the names left behind as well as the contents. Failures arrive as a
 * ProgramHalted exception carrying a DOS status.
 */
#include "installer/word_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support.h"
#include "tests/support/block_tally.h"

namespace {

namespace fs = std::filesystem;

using WordStreamTest = HeadlessTest;

// Low byte first, whatever the byte order of the machine running the test.
std::vector<uint8_t> words_to_bytes(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w & 0xFF));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

TEST_F(WordStreamTest, WordValues) {
  static_assert(word_reduction_step == 155);  // the values below are worked out for it
  ScratchDir dir;
  // Words up to 255 pass unchanged. Larger ones lose 155 until they fit: 410 gives 255 in one
  // step, 411 passes through 256 to 101, and 32767 needs 210 steps to reach 217. The words with
  // the top bit set give their low byte instead: 0x8041 becomes 0x41.
  const std::vector<uint16_t> words = {0,     65,    255,    255 + 155,       256, 411, 32767,
                                       32768, 65535, 0x8041, 0x0100 + 155 * 3};
  const std::vector<uint8_t> expected = {0, 65, 255, 255, 101, 101, 217, 0, 255, 0x41, 101};
  write_bytes_to(dir.path() / "DATA.BI_", words_to_bytes(words));
  convert_word_stream("DATA.BI_", "DATA.BIC");
  EXPECT_EQ(read_bytes_from(dir.path() / "DATA.BIC"), expected);
  // Neither the encoded file nor the temporary one may remain.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"DATA.BIC"});
}

TEST_F(WordStreamTest, BlocksOfWordsAndOddOrEmptyFiles) {
  // A block holds up to 2048 words, and last is the size of the final block. 3 * 4096 + 10 bytes
  // are 6149 words, three full blocks and one of 5. An empty file still counts one block, of size
  // 0.
  struct Case {
    size_t file_bytes;
    int32_t blocks, last;
  } cases[] = {
      {0, 1, 0},        // one empty pass
      {5, 1, 2},        // the odd last byte carries nothing
      {4096, 1, 2048},  // 2048 words: one block
      {4098, 2, 1},     // 2049 words: a second block of one word
      {4099, 2, 1},    {3 * 4096 + 10, 4, 5},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::vector<uint8_t> data(c.file_bytes);
    // The high bytes are 0, so every word is below 256 and comes out as it is: word k gives the
    // low byte of k * 7. In the 5-byte file the unpaired last byte is 14, which would show up in
    // the output if it were not dropped.
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(i % 2 == 0 ? i / 2 * 7 : 0);
    write_bytes_to(dir.path() / "BIG.DA_", data);
    // The tally is global, so it must be cleared for each case.
    tally_reset();
    convert_word_stream("BIG.DA_", "BIG.DAC");
    std::vector<uint8_t> expected;
    for (size_t k = 0; k < c.file_bytes / 2; ++k) expected.push_back(static_cast<uint8_t>(k * 7));
    EXPECT_EQ(read_bytes_from(dir.path() / "BIG.DAC"), expected) << c.file_bytes;
    EXPECT_EQ(write_tally.blocks, c.blocks) << c.file_bytes;
    EXPECT_EQ(write_tally.last, c.last) << c.file_bytes;
    EXPECT_LE(write_tally.largest, 2048);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"BIG.DAC"}) << c.file_bytes;
  }
}

TEST_F(WordStreamTest, AnExistingFinalFileIsReplaced) {
  ScratchDir dir;
  // The old file is longer than the new contents, so any remainder of it would show.
  write_bytes_to(dir.path() / "OLD.TXC", std::vector<uint8_t>(100, 'x'));
  write_bytes_to(dir.path() / "OLD.TX_", words_to_bytes({'n', 'e', 'w'}));
  convert_word_stream("OLD.TX_", "OLD.TXC");
  EXPECT_EQ(read_bytes_from(dir.path() / "OLD.TXC"), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"OLD.TXC"});

  // A symbolic link of the final name is replaced itself; what it points at is untouched.
  ScratchDir other;
  write_bytes_to(other.path() / "TARGET", {'t'});
  fs::create_symlink(other.path() / "TARGET", dir.path() / "LINK.TXC");
  write_bytes_to(dir.path() / "LINK.TX_", words_to_bytes({'l'}));
  // The conversion is given bare names, which resolve in the current directory, so dir must be
  // current again after the second scratch directory was made.
  enter_directory(dir.path());
  convert_word_stream("LINK.TX_", "LINK.TXC");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "LINK.TXC"));
  EXPECT_EQ(read_bytes_from(dir.path() / "LINK.TXC"), std::vector<uint8_t>{'l'});
  EXPECT_EQ(read_bytes_from(other.path() / "TARGET"), std::vector<uint8_t>{'t'});
}

TEST_F(WordStreamTest, AFinalNameThatCannotBeReplacedEndsTheRun) {
  // Two obstacles are tried: a directory under the final name, and a file without write
  // permission. A POSIX rename goes by the permissions of the containing directory, so the file's
  // own mode has to be respected separately for the second case to fail.
  for (const bool directory : {true, false}) {
    ScratchDir dir;
    if (directory) {
      fs::create_directory(dir.path() / "KEEP.TXC");
    } else {
      write_bytes_to(dir.path() / "KEEP.TXC", {'o', 'l', 'd'});
      fs::permissions(dir.path() / "KEEP.TXC", fs::perms::owner_read | fs::perms::group_read);
    }
    write_bytes_to(dir.path() / "KEEP.TX_", words_to_bytes({'a', 'b'}));
    try {
      convert_word_stream("KEEP.TX_", "KEEP.TXC");
      // This records a failure without leaving the test, so the checks on the files below still
      // run.
      ADD_FAILURE() << "the conversion went through, directory " << directory;
    } catch (const ProgramHalted& halted) {
      EXPECT_EQ(halted.status, DosAccessDenied) << directory;
    }
    // The complete temporary file and the encoded file stay; the final name is untouched.
    EXPECT_EQ(read_bytes_from(dir.path() / "TEMPUNP.TMP"), (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_TRUE(fs::exists(dir.path() / "KEEP.TX_"));
    if (directory)
      EXPECT_TRUE(fs::is_directory(dir.path() / "KEEP.TXC"));
    else
      EXPECT_EQ(read_bytes_from(dir.path() / "KEEP.TXC"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

TEST_F(WordStreamTest, AMissingEncodedFileEndsTheRunBeforeAnythingIsWritten) {
  ScratchDir dir;
  try {
    convert_word_stream("GONE.TX_", "GONE.TXC");
    ADD_FAILURE() << "no failure";
  } catch (const ProgramHalted& halted) {
    EXPECT_EQ(halted.status, DosFileNotFound);
  }
  // An empty directory shows that the temporary file is not created before the encoded one has
  // been opened.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
