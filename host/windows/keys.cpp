// The Windows console's key records as the PC keyboard's keys. Pure table work, built
// on every host, so that its table is tested where the tests run.
#include "host/windows/keys.h"

#include "common/cp437.h"

namespace {

// Virtual-key codes of the console's key records (the values Windows defines).
constexpr uint16_t vk_back = 0x08, vk_tab = 0x09, vk_return = 0x0D, vk_escape = 0x1B,
                   vk_prior = 0x21, vk_next = 0x22, vk_end = 0x23, vk_home = 0x24, vk_left = 0x25,
                   vk_up = 0x26, vk_right = 0x27, vk_down = 0x28, vk_insert = 0x2D,
                   vk_delete = 0x2E, vk_f1 = 0x70, vk_f10 = 0x79, vk_f11 = 0x7A, vk_f12 = 0x7B;
constexpr uint32_t shift_pressed = 0x0010;

struct Extended {
  uint16_t virtual_key;
  uint8_t scan;
};

constexpr Extended extended_keys[] = {
    {vk_home, scan_code::home},  {vk_up, scan_code::up},          {vk_prior, scan_code::page_up},
    {vk_left, scan_code::left},  {vk_right, scan_code::right},    {vk_end, scan_code::end},
    {vk_down, scan_code::down},  {vk_next, scan_code::page_down}, {vk_insert, scan_code::insert},
    {vk_delete, scan_code::del}, {vk_f11, scan_code::f11},        {vk_f12, scan_code::f12},
};

constexpr uint16_t plain_keys[] = {vk_back, vk_tab, vk_return, vk_escape};

}  // namespace

bool key_from_console(const ConsoleKey& key, KeyEvent& out) {
  if (key.virtual_key == vk_tab && (key.control_state & shift_pressed) != 0) {
    out = {0, scan_code::back_tab};
    return true;
  }
  if (key.virtual_key >= vk_f1 && key.virtual_key <= vk_f10) {
    out = {0, static_cast<uint8_t>(scan_code::f1 + (key.virtual_key - vk_f1))};
    return true;
  }
  for (const Extended& e : extended_keys)
    if (e.virtual_key == key.virtual_key) {
      out = {0, e.scan};
      return true;
    }
  // Keys whose character some consoles leave out (Wine's gives Esc none).
  if (key.character == 0)
    for (const uint16_t plain : plain_keys)
      if (key.virtual_key == plain) {
        out = {static_cast<uint8_t>(plain), 0};
        return true;
      }
  if (key.character == 0) return false;
  // Control characters (Enter, Esc, Backspace, Tab, Ctrl-letters) are themselves.
  if (key.character < 32) {
    out = {static_cast<uint8_t>(key.character), 0};
    return true;
  }
  const int c = cp437_from_unicode(key.character);
  if (c < 0) return false;
  out = {static_cast<uint8_t>(c), 0};
  return true;
}
