#include "installer/destination_prompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// What the screen showed each time the prompt took a key.
struct KeyMoment {
  std::string field;  // row 8 from column 37 to 80
  uint8_t lamp_attr;
  int column;
};

// The hook writes here directly and leaves its context pointer unused. The list outlives a single
// prompt, so it must be emptied before a run whose entries are looked up by index.
std::vector<KeyMoment> moments;

void record_moment(void*, const Console& c, int) {
  moments.push_back(
      {std::string(row_text(37, 8, 44).view()), lamp_attr(lamp_user_input), c.cursor_x});
}

class DestinationPromptTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    moments.clear();
    headless().on_key = record_moment;
  }

  static std::string prompt() {
    Text destination;
    prompt_destination(destination, 0);
    return std::string(destination.view());
  }

  static void backspaces(int n) {
    for (int i = 0; i < n; ++i) headless_key(8);
  }

  // The field as drawn with `text` in it (cut at column 80).
  static std::string field_with(const std::string& text) {
    // The field spans 44 columns, but only the first 43 are filled with the shade character 176;
    // column 80 stays blank unless the text reaches it. "SUB" gives 3 letters, 40 shades and a
    // space.
    std::string f = text.substr(0, 44);
    while (f.size() < 43) f += static_cast<char>(176);
    if (f.size() < 44) f += ' ';
    return f;
  }

  static std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir scratch;
};

TEST_F(DestinationPromptTest, EnterOnTheEmptyFieldAcceptsTheStartDirectory) {
  headless_key(13);
  EXPECT_EQ(prompt(), scratch.dos_path());
  ASSERT_EQ(moments.size(), 1u);
  EXPECT_EQ(moments[0].field, field_with(""));
  EXPECT_EQ(moments[0].column, 37);
  EXPECT_EQ(moments[0].lamp_attr, 0x8C);  // blinking light red while the field is open
  for (int column = 37; column <= 79; ++column) EXPECT_EQ(cell_attr(column, 8), 0x47);
  EXPECT_EQ(std::string(row_text(38, 7, 11).view()), "destination");
  for (int column = 38; column <= 48; ++column) EXPECT_EQ(cell_attr(column, 7), 0x0F);
  EXPECT_EQ(lamp_char_at(lamp_user_input), 254);
  // Only the blink bit 0x80 has gone: 0x8C while the field was open, 0x0C once accepted.
  EXPECT_EQ(lamp_attr(lamp_user_input), 0x0C);
  EXPECT_EQ(console.cursor_start_line, 32);  // hidden after acceptance
  EXPECT_TRUE(entries(scratch.path()).empty());
}

TEST_F(DestinationPromptTest, RelativeLowerCaseInputComesBackAbsoluteAndUpperCase) {
  fs::create_directory(scratch.path() / "SUB");
  fs::create_directory(scratch.path() / "GAMES");
  struct Case {
    const char* typed;
    std::string expected;
  } cases[] = {
      {"sub\\..\\newdir", scratch.dos_path() + "\\NEWDIR"},  // created, one level
      {"games\\", scratch.dos_path() + "\\GAMES"},           // trailing backslash dropped
      {"Sub", scratch.dos_path() + "\\SUB"},                 // existing directory
  };
  for (const Case& c : cases) {
    // A restart gives each case a fresh screen and key script, but the directories on disk carry
    // over, so the check after the loop sees the results of all three cases.
    start_headless_console();
    headless().on_key = record_moment;
    headless_type(c.typed);
    headless_key(13);
    EXPECT_EQ(prompt(), c.expected) << c.typed;
    EXPECT_EQ(lamp_attr(lamp_user_input), 0x0C) << c.typed;
  }
  EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"GAMES", "NEWDIR", "SUB"}));
  EXPECT_TRUE(fs::is_empty(scratch.path() / "NEWDIR"));
}

// "~" at the start is the home directory, as in a shell; elsewhere it is a character.
TEST_F(DestinationPromptTest, TildeMeansTheHomeDirectory) {
  const fs::path home = scratch.path() / "Home";
  fs::create_directory(home);
  // With a real directory named "~" present, taking "~" as an ordinary name would also succeed,
  // but with a different path. The last step, with HOME unset, relies on this directory.
  fs::create_directory(scratch.path() / "~");
  const char* saved = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer from getenv. After that the
  // pointer only tells whether HOME was set at all.
  const std::string saved_home = saved != nullptr ? saved : "";
  ::setenv("HOME", home.c_str(), 1);
  const std::string home_dos = scratch.dos_path() + "\\HOME";
  struct Case {
    const char* typed;
    std::string expected;
  } cases[] = {
      {"~", home_dos},
      {"~\\games", home_dos + "\\GAMES"},
      {"~/apps/..", home_dos},
      {"~", home_dos},
      {"~x", scratch.dos_path() + "\\~X"},
      {"~\\", home_dos},
      {"sub~", scratch.dos_path() + "\\SUB~"},
  };
  for (const Case& c : cases) {
    start_headless_console();
    headless_type(c.typed);
    headless_key(13);
    EXPECT_EQ(prompt(), c.expected) << c.typed;
  }
  // The typed path comes back as "\HOME\GAMES", yet the directory must have been made inside the
  // existing "Home", not in a new upper-case sibling.
  EXPECT_TRUE(fs::is_directory(home / "GAMES"));
  EXPECT_TRUE(fs::is_directory(scratch.path() / "~X"));
  ::unsetenv("HOME");  // without a home, "~" is an ordinary name
  start_headless_console();
  headless_type("~");
  headless_key(13);
  EXPECT_EQ(prompt(), scratch.dos_path() + "\\~");
  // The environment belongs to the whole process, so later tests would otherwise run without a
  // home.
  if (saved != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(DestinationPromptTest, MissingParentIsRefusedAndTheFieldShowsTheExpandedPath) {
  headless_type("lost\\deep");
  headless_key(13);
  backspaces(5);  // the second attempt starts with the expanded text: drop "\DEEP"
  headless_key(13);
  EXPECT_EQ(prompt(), scratch.dos_path() + "\\LOST");
  const std::string expanded = scratch.dos_path() + "\\LOST\\DEEP";
  // The first attempt takes 9 characters and Enter, the second 5 backspaces and Enter: 10 + 6 =
  // 16. Entry 10 is therefore the first backspace, with the refused path still in full.
  ASSERT_EQ(moments.size(), 16u);
  EXPECT_EQ(moments[10].field, field_with(expanded));
  EXPECT_EQ(moments[10].lamp_attr, 0x8C);
  // The cursor stands just after the text, held at column 80 when the path is longer than the
  // field.
  EXPECT_EQ(moments[10].column, std::min<int>(37 + static_cast<int>(expanded.size()), 80));
  EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"LOST"}));
  EXPECT_TRUE(fs::is_empty(scratch.path() / "LOST"));
}

// A destination whose whole path passes the 255 characters of a DOS path is refused as
// typed, also through "~", before anything is made for it (never a shorter path cut from
// it); one that fits exactly is taken.
TEST_F(DestinationPromptTest, APathPastTwoHundredFiftyFiveCharactersComesBackAsTyped) {
  fs::path deep = scratch.path();
  std::string dos = scratch.dos_path();
  for (int left = 236 - static_cast<int>(dos.size()); left > 0;) {
    const std::string name(static_cast<size_t>(left > 61 ? 50 : left - 1), 'D');
    deep /= name;
    dos += "\\" + name;
    left -= static_cast<int>(name.size()) + 1;
  }
  ASSERT_EQ(dos.size(), 236u);
  fs::create_directories(deep);
  enter_directory(deep);
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved != nullptr ? saved : "";
  ::setenv("HOME", deep.c_str(), 1);
  const struct {
    const char* typed;
    bool fits;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTU", false},  // 258 characters
      {"ABCDEFGHIJKLMNOPQRS", false},    // 256
      {"~\\ABCDEFGHIJKLMNOPQRSTU", false},
      {"ABCDEFGHIJKLMNOPQR\\X\\..", true},  // 255 once ".." is resolved
      {"ABCDEFGHIJKLMNOPQR", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    start_headless_console();
    moments.clear();
    headless().on_key = record_moment;
    const int typed = static_cast<int>(std::string(c.typed).size());
    headless_type(c.typed);
    headless_key(13);
    if (c.fits) {
      EXPECT_EQ(prompt(), dos + "\\ABCDEFGHIJKLMNOPQR");
      continue;
    }
    backspaces(typed);  // the field came back as typed: emptied, then a short name
    headless_type("ok");
    headless_key(13);
    EXPECT_EQ(prompt(), dos + "\\OK");
    ASSERT_GT(moments.size(), static_cast<size_t>(typed + 1));
    EXPECT_EQ(moments[static_cast<size_t>(typed + 1)].field,
              field_with(std::string(c.typed).substr(0, 44)));
    EXPECT_EQ(entries(deep), (std::vector<std::string>{"OK"}));
    fs::remove(deep / "OK");
  }
  if (saved != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
}

// A destination that fits, but below which the package's deepest path would not, is
// refused before anything is made for it: the field comes back expanded, and a shorter
// name is taken. One that leaves exactly room for it is taken at once.
TEST_F(DestinationPromptTest, ADestinationWithoutRoomForTheDeepestPathIsRefused) {
  const std::string expanded = scratch.dos_path() + "\\TARGET";
  const int32_t room = 255 - 1 - static_cast<int32_t>(expanded.size());
  const struct {
    int32_t deepest;
    bool fits;
  } cases[] = {{room, true}, {room + 1, false}, {room + 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deepest);
    start_headless_console();
    moments.clear();
    headless().on_key = record_moment;
    headless_type("target");
    headless_key(13);
    if (!c.fits) {
      backspaces(6);  // "\\OK" is four characters shorter than "\\TARGET"
      headless_type("ok");
      headless_key(13);
    }
    Text destination;
    prompt_destination(destination, c.deepest);
    EXPECT_EQ(std::string(destination.view()), scratch.dos_path() + (c.fits ? "\\TARGET" : "\\OK"));
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{c.fits ? "TARGET" : "OK"}));
    if (!c.fits) {
      ASSERT_GT(moments.size(), 7u);
      EXPECT_EQ(moments[7].field, field_with(expanded));
    }
    fs::remove(scratch.path() / (c.fits ? "TARGET" : "OK"));
  }
}

// Started in a directory whose name holds a character code page 437 lacks (shown as
// "?"), the empty field, a relative name and an expanded text edited on a second
// attempt are all usable; the sibling that a wildcard would also match is not used.
TEST_F(DestinationPromptTest, AStartDirectoryOutsideCodePage437IsUsable) {
  // The euro sign is shown as "?", so the displayed path ends in "RUN?". Read as a pattern, that
  // would match "runx" as well, which is why the sibling exists and must stay empty.
  const fs::path start = scratch.path() / "run\u20ac";
  fs::create_directory(start);
  fs::create_directory(scratch.path() / "runx");
  enter_directory(start);
  const std::string shown = scratch.dos_path() + "\\RUN?";
  struct Case {
    std::vector<const char*> attempts;  // typed, Enter after each; "-5": five backspaces
    std::string expected;
    const char* made;  // below the start directory, or empty
  } cases[] = {
      {{""}, shown, ""},
      {{"sub"}, shown + "\\SUB", "SUB"},
      {{"lost\\deep", "-5"}, shown + "\\LOST", "LOST"},
  };
  for (const Case& c : cases) {
    start_headless_console();
    for (const char* typed : c.attempts) {
      if (std::string(typed) == "-5")
        backspaces(5);
      else
        headless_type(typed);
      headless_key(13);
    }
    EXPECT_EQ(prompt(), c.expected) << c.attempts[0];
    if (*c.made != '\0') {
      EXPECT_TRUE(fs::is_directory(start / c.made)) << c.made;
    }
  }
  // DEEP was never made: the first attempt at "lost\deep" was refused, and only the shortened path
  // created LOST.
  EXPECT_EQ(entries(start), (std::vector<std::string>{"LOST", "SUB"}));
  EXPECT_TRUE(entries(scratch.path() / "runx").empty());
  enter_directory(scratch.path());
}

TEST_F(DestinationPromptTest, PlainFileAndWildcardsAreRefusedAndNothingIsCreated) {
  { std::ofstream(scratch.path() / "PLAIN") << "x"; }
  fs::create_directory(scratch.path() / "GAMES");
  struct Case {
    const char* typed;
    std::string expanded;
  } cases[] = {
      {"plain", scratch.dos_path() + "\\PLAIN"}, {"plain\\", scratch.dos_path() + "\\PLAIN"},
      {"g?mes", scratch.dos_path() + "\\G?MES"}, {"gam*", scratch.dos_path() + "\\GAM*"},
      {"new*", scratch.dos_path() + "\\NEW*"},  // matches nothing: still not created
  };
  for (const Case& c : cases) {
    start_headless_console();
    moments.clear();
    headless().on_key = record_moment;
    headless_type(c.typed);
    headless_key(13);
    headless_extended(71);  // Home, then the field is given a usable name
    // The length of the refused path depends on the scratch directory, so far more deletes are
    // sent than it needs; those left over find an empty field.
    for (int i = 0; i < 300; ++i) headless_extended(83);
    headless_type("games");
    headless_key(13);
    EXPECT_EQ(prompt(), scratch.dos_path() + "\\GAMES") << c.typed;
    // The typed characters and Enter come first, so this index is the Home key, taken while the
    // refused text is still shown. For "plain" it is 5 + 1 = 6.
    const size_t second = std::string(c.typed).size() + 1;
    ASSERT_GT(moments.size(), second);
    EXPECT_EQ(moments[second].field, field_with(c.expanded)) << c.typed;
    // "g?mes" and "gam*" both match the existing GAMES, and "new*" matches nothing. In each case
    // the listing must stay the same, so a refusal leaves no trace on disk.
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"GAMES", "PLAIN"})) << c.typed;
    EXPECT_TRUE(fs::is_regular_file(scratch.path() / "PLAIN"));
  }
}

}  // namespace

namespace {

TEST(DirectoryExists, TellsDirectoriesFromPlainFilesAndPatterns) {
  ScratchDir scratch;
  fs::create_directory(scratch.path() / "Dir");
  { std::ofstream(scratch.path() / "FILE.TXT") << "x"; }
  const std::string base = scratch.dos_path();
  struct Case {
    std::string path;
    bool expected;
  } cases[] = {
      {base, true},
      {base + "\\DIR", true},
      {base + "\\dir", true},
      {base + "\\FILE.TXT", false},
      {base + "\\MISSING", false},
      {base + "\\D*", false},
      {base + "\\DI?", false},
  };
  // "\DIR" and "\dir" both find "Dir", so case is ignored. "D*" and "DI?" would match it too, but
  // a pattern never counts as a directory.
  for (const Case& c : cases) EXPECT_EQ(directory_exists(Text(c.path)), c.expected) << c.path;
}

}  // namespace
