// The Windows console's key records as the PC keyboard's keys: the records as Windows
// and Wine's console send them (Wine gives Esc no character, Home and End no scan code).
#include <gtest/gtest.h>

#include "host/windows/keys.h"

namespace {

constexpr uint32_t shift = 0x0010, ctrl = 0x0008;

TEST(WindowsKeys, RecordsBecomeTheKeyboardsCharactersAndScanCodes) {
  const struct {
    const char* what;
    ConsoleKey record;
    KeyEvent key;
  } cases[] = {
      {"a letter", {0x41, u'a', 0}, {'a', 0}},
      {"Enter", {0x0D, 13, 0}, {13, 0}},
      {"Esc without a character", {0x1B, 0, 0}, {27, 0}},
      {"Backspace", {0x08, 8, 0}, {8, 0}},
      {"Ctrl-C", {0x43, 3, ctrl}, {3, 0}},
      {"Shift-Tab", {0x09, 9, shift}, {0, scan_code::back_tab}},
      {"F1", {0x70, 0, 0}, {0, scan_code::f1}},
      {"F10", {0x79, 0, 0}, {0, scan_code::f1 + 9}},
      {"F11", {0x7A, 0, 0}, {0, scan_code::f11}},
      {"F12", {0x7B, 0, 0}, {0, scan_code::f12}},
      {"Home", {0x24, 0, 0}, {0, scan_code::home}},
      {"End", {0x23, 0, 0}, {0, scan_code::end}},
      {"Up", {0x26, 0, 0}, {0, scan_code::up}},
      {"Page Down", {0x22, 0, 0}, {0, scan_code::page_down}},
      {"Delete", {0x2E, 0, 0}, {0, scan_code::del}},
      {"a code page 437 letter", {0xDE, u'\u00e4', 0}, {0x84, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeyEvent got{};
    ASSERT_TRUE(key_from_console(c.record, got));
    EXPECT_EQ(got.ch, c.key.ch);
    EXPECT_EQ(got.scan_code, c.key.scan_code);
  }
}

TEST(WindowsKeys, RecordsOfNoKeyOfTheirOwnAreLeftOut) {
  KeyEvent got{};
  EXPECT_FALSE(key_from_console({0x10, 0, shift}, got));      // Shift alone
  EXPECT_FALSE(key_from_console({0x41, u'\u20ac', 0}, got));  // a euro sign
}

}  // namespace
