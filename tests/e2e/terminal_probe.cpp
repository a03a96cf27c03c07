// A small program for the terminal device's end-to-end tests and benchmark: a few
// lines on the normal screen, a fade to a picture with every colour, the code page 437
// glyphs, a blinking lamp and a box, then keys shown as their codes until one ends it.
//
// Keys: Esc fades to a blank screen and ends with 0, q ends with 0, e ends with the
// runtime error report 101, s crashes (SIGSEGV), d writes a line to the file
// "WRITTEN.DAT" and leaves it open, r runs a child program (writing
// the termios it finds to the file "suspended"), f fades out and in again, b/h/u/x set
// the cursor to block/half/underline/hidden, ! beeps. Every key is listed on row 20 as
// its code (an extended key as 0:scan).
#include <signal.h>

#include <cstdlib>
#include <string>

#include "files/dos_files.h"
#include "host/terminal.h"
#include "screen/console.h"
#include "screen/fades.h"
#include "screen/helpers.h"

namespace {

ScreenImage picture() {
  ScreenImage image{};
  auto put = [&](int column, int row, uint8_t ch, uint8_t attr) {
    const int i = ((row - 1) * screen_columns + column - 1) * 2;
    image.bytes[i] = ch;
    image.bytes[i + 1] = attr;
  };
  auto text = [&](int column, int row, const char* s, uint8_t attr) {
    for (; *s != '\0'; ++s) put(column++, row, static_cast<uint8_t>(*s), attr);
  };
  for (int row = 1; row <= screen_rows; ++row)
    for (int column = 1; column <= screen_columns; ++column) put(column, row, ' ', 0x17);
  text(3, 1, " terminal probe ", 0x1F);
  for (int c = 0; c < 16; ++c) put(3 + c, 3, 219, static_cast<uint8_t>(c));      // foregrounds
  for (int b = 0; b < 8; ++b) put(3 + b, 4, ' ', static_cast<uint8_t>(b << 4));  // backgrounds
  for (int ch = 1; ch < 32; ++ch) put(2 + ch, 5, static_cast<uint8_t>(ch), 0x1E);
  for (int ch = 127; ch < 176; ++ch) put(ch - 124, 6, static_cast<uint8_t>(ch), 0x1E);
  for (int ch = 176; ch < 224; ++ch) put(ch - 173, 7, static_cast<uint8_t>(ch), 0x1E);
  for (int ch = 224; ch < 256; ++ch) put(ch - 221, 8, static_cast<uint8_t>(ch), 0x1E);
  put(40, 10, 254, 0x8C);  // a running lamp: blinking light red on black
  text(42, 10, "lamp", 0x07);
  const uint8_t box[3][4] = {{201, 205, 205, 187}, {186, ' ', ' ', 186}, {200, 205, 205, 188}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) put(3 + x, 12 + y, box[y][x], 0x4E);
  text(3, 20, "keys:", 0x70);
  return image;
}

std::string key_log;

void show_key(uint8_t ch) {
  std::string item = std::to_string(ch);
  if (ch == 0) item += ":" + std::to_string(read_key());
  key_log += (key_log.empty() ? "" : " ") + item;
  while (key_log.size() > 70) key_log.erase(0, key_log.find(' ', 1) + 1);
  set_text_colour(0);
  set_text_background(7);
  goto_xy(9, 20);
  std::string shown = key_log;
  shown.resize(70, ' ');
  write_bytes(reinterpret_cast<const unsigned char*>(shown.data()), static_cast<int>(shown.size()));
  goto_xy(10, 22);
}

}  // namespace

int main() {
  open_terminal();
  start_console();
  set_cursor_lines(0x20, 0);
  write_line();
  set_text_colour(2);
  write_text("probe lines on the normal screen");
  write_line();
  set_text_colour(10);
  write_text("second line");

  save_palette();
  fade_out();
  put_screen_image(picture());
  fade_in();
  goto_xy(10, 22);
  set_cursor_lines(6, 7);

  for (;;) {
    const uint8_t ch = read_key();
    switch (ch) {
      case 27:
        save_palette();
        fade_out();
        set_colours(15, 0);
        clear_screen();
        fade_in();
        halt_program(0);
      case 'q':
        halt_program(0);
      case 'e':
        report_io_failure(101, "write_block", Where::current());
      case 's':
        raise(SIGSEGV);
        break;
      case 'd': {
        static DosFile written;
        create_write(written, Text("WRITTEN.DAT"), 1);
        write_block(written, "kept on the disk\r\n", 18);
        break;
      }
      case 'r':  // a child program, as run_program starts one: the user's terminal meanwhile
        suspend_console();
        if (std::system("stty -g > suspended; echo child program ran") != 0) halt_program(3);
        resume_console();
        break;
      case 'f':
        save_palette();
        fade_out();
        fade_in();
        break;
      case 'b':
        set_cursor_lines(0, 7);
        break;
      case 'h':
        set_cursor_lines(4, 7);
        break;
      case 'u':
        set_cursor_lines(6, 7);
        break;
      case 'x':
        set_cursor_lines(0x20, 0);
        break;
      case '!':
        write_char(7);
        break;
      default:
        break;
    }
    show_key(ch);
  }
}
