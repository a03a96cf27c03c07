// edit_line under random key streams: the cursor stays within 1..length+1 of the
// text, and insert mode never makes the text longer than the field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "screen/console.h"
#include "screen/line_editor.h"
#include "tests/support/headless.h"

namespace {

struct Watch {
  uint8_t column;
  const Text* text;
};

void check_position(void* context, const Console& c, int) {
  const Watch& w = *static_cast<const Watch*>(context);
  const int position = c.cursor_x - w.column + 1;
  // Positions beyond the screen's last column cannot be seen in the cursor.
  if (w.column + w.text->length <= 80 && (position < 1 || position > w.text->length + 1))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t width = static_cast<uint8_t>(data[0] % 60);
  const uint8_t column = static_cast<uint8_t>(1 + data[1] % 20);
  const uint8_t initial = static_cast<uint8_t>(data[2] % (width + 1));
  start_headless_console();
  Text text;
  for (int i = 0; i < initial; ++i) append_char(text, static_cast<unsigned char>('a' + i % 26));
  Watch watch{column, &text};
  headless().context = &watch;
  headless().on_key = check_position;
  for (size_t i = 3; i < size; ++i) {
    if (data[i] == 0 && i + 1 < size) {
      headless_extended(data[++i]);
    } else if (data[i] != 13) {
      headless_key(data[i]);
    }
  }
  headless_key(13);
  const uint8_t result =
      edit_line(LineField{column, 8, width, 7, 15, 4, 176}, make_key_set({13}), 1, text);
  if (result != 13) std::abort();
  if (text.length > width) std::abort();
  return 0;
}
