/*
 * Converts between text art and an 80x25 text screen held as character and attribute byte pairs,
 * row by row. Loading refuses known image formats, then either copies a raw screen or runs the
 * text through an ANSI interpreter whose cursor and colours live in one small state object. A
 * default screen can be drawn instead, and a checker compares a screen's characters with the
 * installer's layout constants. Writing back to ANSI uses only sequences the interpreter
 * understands, so its output can be loaded again. Columns and rows count from 1 throughout, and
 * failures are thrown as BuildError.
 */
#include "builder/picture.h"

#include <algorithm>
#include <cstring>

#include "builder/errors.h"
#include "builder/host_files.h"
#include "installer/screen_layout.h"

namespace {

constexpr size_t sauce_size = 128;

// The record is the last 128 bytes of the file. The size test comes first, as the subtraction
// would wrap around on a shorter file.
bool has_sauce(const std::vector<uint8_t>& file) {
  return file.size() >= sauce_size &&
         std::memcmp(file.data() + file.size() - sauce_size, "SAUCE00", 7) == 0;
}

// ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan, white) as PC colours.
constexpr uint8_t pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The interpreter's state while render_ansi reads the art; it writes straight into the caller's
// cells. The row may pass 25 after a line feed or a wrap, which is accepted as long as no
// character is printed there.
struct AnsiScreen {
  PictureCells& cells;
  int column = 1, row = 1;
  int saved_column = 1, saved_row = 1;
  uint8_t foreground = 7, background = 0;
  bool bold = false, blink = false, reverse = false;

  // Bold joins the foreground before a reverse swap, and the background keeps only three bits.
  // Bold light grey on blue is 0x1F; reversed, the 15 is cut to 7 and the result is 0x71.
  uint8_t attribute() const {
    uint8_t fg = static_cast<uint8_t>(foreground | (bold ? 8 : 0));
    uint8_t bg = background;
    if (reverse) std::swap(fg, bg);
    return static_cast<uint8_t>((fg & 15) | (bg & 7) << 4 | (blink ? 0x80 : 0));
  }
  // Does no bounds check: callers must pass a column of 1 to 80 and a row of 1 to 25.
  void put(int c, int r, uint8_t ch) {
    const size_t at = static_cast<size_t>(((r - 1) * 80 + (c - 1)) * 2);
    cells[at] = ch;
    cells[at + 1] = attribute();
  }
  // Applied after cursor movements, so a move past an edge stops there. Line feeds skip it,
  // leaving render_ansi able to notice text below row 25.
  void clamp() {
    column = std::clamp(column, 1, 80);
    row = std::clamp(row, 1, 25);
  }
  // Parameters apply from left to right on top of the current state: "1;31" sets bold and red,
  // giving foreground 4 | 8 = 12. An empty list resets everything, as a single 0 does.
  void sgr(const std::vector<int>& params) {
    if (params.empty()) {
      foreground = 7, background = 0, bold = blink = reverse = false;
      return;
    }
    for (int p : params) {
      if (p == 0)
        foreground = 7, background = 0, bold = blink = reverse = false;
      else if (p == 1)
        bold = true;
      else if (p == 5 || p == 6)
        blink = true;
      else if (p == 7)
        reverse = true;
      else if (p == 22)
        bold = false;
      else if (p == 25)
        blink = false;
      else if (p == 27)
        reverse = false;
      else if (p >= 30 && p <= 37)
        foreground = pc_colour[p - 30];
      else if (p == 39)
        foreground = 7;
      else if (p >= 40 && p <= 47)
        background = pc_colour[p - 40];
      else if (p == 49)
        background = 0;
      else if (p >= 90 && p <= 97)
        foreground = pc_colour[p - 90], bold = true;
      // Other renditions (underline, 24-bit colour) have no place on a PC text screen.
    }
  }
};

}  // namespace

// Returns the file without its SAUCE record, the comment block before it and one end mark; a file
// without a record comes back unchanged. A raw screen of 4000 bytes with an end mark and a record
// is 4129 bytes long and returns to 4000, the exact size load_picture demands.
std::vector<uint8_t> strip_sauce(const std::vector<uint8_t>& file) {
  if (!has_sauce(file)) return file;
  size_t end = file.size() - sauce_size;
  const uint8_t comments = file[file.size() - sauce_size + 104];
  // Five bytes of "COMNT" and 64 per comment line, so two lines take 133 bytes. The block is cut
  // only if it fits in the file and its marker is found where that count puts it.
  const size_t comment_block = 5 + 64 * size_t{comments};
  if (comments > 0 && end >= comment_block &&
      std::memcmp(file.data() + end - comment_block, "COMNT", 5) == 0)
    end -= comment_block;
  if (end > 0 && file[end - 1] == 0x1A) --end;
  return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(end));
}

bool sauce_says_binary(const std::vector<uint8_t>& file) {
  return has_sauce(file) && file[file.size() - sauce_size + 94] == 5;  // DataType 5: BinaryText
}

void render_ansi(const std::vector<uint8_t>& data, PictureCells& cells) {
  // Starts from light-grey blanks on black, so cells the art never touches are defined.
  // picture_as_ansi leaves such cells out at the end of a row and depends on this fill.
  for (size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
  AnsiScreen s{cells};
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t c = data[i];
    if (c == 0x1A) break;  // end of the art; what follows is metadata
    if (c == '\r') {
      s.column = 1;
    } else if (c == '\n') {
      s.column = 1;
      ++s.row;
    } else if (c == '\t') {
      // Moves to the next stop of 9, 17, 25 and so on without writing cells: column 1 goes to 9,
      // column 9 to 17. Near the right edge it stops at 80.
      s.column = std::min(80, (s.column - 1) / 8 * 8 + 9);
    } else if (c == 0x1B) {
      if (i + 1 >= data.size() || data[i + 1] != '[') {
        throw BuildError("ANSI art: escape without \"[\" at byte " + decimal(i));
      }
      size_t j = i + 2;
      bool is_private = false;
      if (j < data.size() && (data[j] == '?' || data[j] == '=' || data[j] == '>'))
        is_private = true, ++j;
      std::vector<int> params;
      // -1 means no digit seen yet, which tells an omitted parameter from a written 0. Thus ";5"
      // gives 0 and 5, "5;" gives 5 and 0, and no parameters at all gives an empty list.
      int value = -1;
      while (j < data.size() && ((data[j] >= '0' && data[j] <= '9') || data[j] == ';')) {
        if (data[j] == ';') {
          params.push_back(value < 0 ? 0 : value);
          value = -1;
        } else {
          // The cap keeps a long run of digits from overflowing int, and the later additions to
          // row or column as well.
          value = std::min(9999, (value < 0 ? 0 : value * 10) + (data[j] - '0'));
        }
        ++j;
      }
      if (value >= 0 || !params.empty()) params.push_back(value < 0 ? 0 : value);
      if (j >= data.size() || data[j] < 0x40 || data[j] > 0x7E) {
        throw BuildError("ANSI art: unfinished escape sequence at byte " + decimal(i));
      }
      const char final_char = static_cast<char>(data[j]);
      // The distance for the cursor moves: a missing or zero count means one step.
      const int n = params.empty() || params[0] == 0 ? 1 : params[0];
      // Private sequences are parsed to their final byte, so that they do not show up as text, and
      // then ignored.
      if (!is_private) switch (final_char) {
          case 'm':
            s.sgr(params);
            break;
          case 'H':
          case 'f':
            s.row = params.size() >= 1 && params[0] > 0 ? params[0] : 1;
            s.column = params.size() >= 2 && params[1] > 0 ? params[1] : 1;
            s.clamp();
            break;
          case 'A':
            s.row -= n, s.clamp();
            break;
          case 'B':
            s.row += n, s.clamp();
            break;
          case 'C':
            s.column += n, s.clamp();
            break;
          case 'D':
            s.column -= n, s.clamp();
            break;
          case 's':
            s.saved_column = s.column, s.saved_row = s.row;
            break;
          case 'u':
            s.column = s.saved_column, s.row = s.saved_row;
            break;
          case 'J':
            if (!params.empty() && params[0] == 2) {
              // Clearing fills with the current attribute, so a background colour set beforehand
              // covers the whole screen. The cursor then goes home.
              for (int r = 1; r <= 25; ++r)
                for (int col = 1; col <= 80; ++col) s.put(col, r, ' ');
              s.column = s.row = 1;
            }
            break;
          case 'K':
            // The row can be 26 here after a line feed on the last row, and put would then write
            // outside the cells.
            if (s.row <= 25)
              for (int col = s.column; col <= 80; ++col) s.put(col, s.row, ' ');
            break;
          default:
            break;  // other controls change nothing on the picture
        }
      // Leaves i on the final byte; the loop's own increment steps past it.
      i = j;
    } else {
      // Tested only when a character is about to be printed, so art that fills row 25 or ends in a
      // line break is accepted.
      if (s.row > 25) {
        throw BuildError("ANSI art: the picture runs past row 25 (byte " + decimal(i) + ")");
      }
      s.put(s.column, s.row, c);
      // The wrap happens at once after column 80, not at the next character. A line break
      // following a full row therefore moves down a second time.
      if (++s.column > 80) s.column = 1, ++s.row;
    }
  }
}

namespace {

// The kind of image a file's first bytes announce, for formats a text screen cannot
// show; nullptr when they announce none of them.
const char* image_format(const std::vector<uint8_t>& file) {
  auto starts = [&](std::initializer_list<uint8_t> magic) {
    return file.size() >= magic.size() && std::equal(magic.begin(), magic.end(), file.begin());
  };
  if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return "a PNG image";
  if (starts({0xFF, 0xD8, 0xFF})) return "a JPEG image";
  if (starts({'G', 'I', 'F', '8'})) return "a GIF image";
  if (starts({'B', 'M'}) && file.size() >= 14) {
    // The header's file size field, and the reserved zeros, make a bitmap, not a text
    // that happens to start with "BM".
    const uint32_t stated = static_cast<uint32_t>(file[2] | file[3] << 8 | file[4] << 16) |
                            static_cast<uint32_t>(file[5]) << 24;
    if (stated == file.size() && file[6] == 0 && file[7] == 0 && file[8] == 0 && file[9] == 0)
      return "a BMP image";
  }
  if (starts({'R', 'I', 'F', 'F'}) && file.size() >= 12 &&
      std::memcmp(file.data() + 8, "WEBP", 4) == 0)
    return "a WebP image";
  return nullptr;
}

constexpr const char* picture_forms =
    "a picture is ANSI art (text) or a raw screen of 4000 bytes named .BIN";

}  // namespace

// Image formats are tested before the name, so a PNG renamed to .bin is reported as a PNG rather
// than as a screen of the wrong size.
PictureCells load_picture(const std::string& path) {
  const std::vector<uint8_t> file = read_whole_file(path, "picture");
  PictureCells cells{};
  if (const char* format = image_format(file))
    throw BuildError("picture " + escaped(path) + " is " + format + "; " + picture_forms +
                     " (mkinstaller --print-picture FILE writes one to start from)");
  // Either sign is enough: the name in any case, or a SAUCE record that declares binary text,
  // whatever the file is called.
  const bool raw = lower_ascii(path).ends_with(".bin") || sauce_says_binary(file);
  if (raw) {
    const std::vector<uint8_t> data = strip_sauce(file);
    if (data.size() != cells.size())
      throw BuildError(
          "picture " + escaped(path) + " is " + decimal(data.size()) +
          " bytes; a raw screen is 4000 bytes (80x25 cells of character and attribute)");
    std::memcpy(cells.data(), data.data(), cells.size());
    return cells;
  }
  // Text holds no NUL before its end mark; any other file does, almost always early.
  const std::vector<uint8_t> art = strip_sauce(file);
  // The search for a NUL stops at the first end mark, where render_ansi stops reading too; bytes
  // behind it may hold anything.
  const auto end = std::find(art.begin(), art.end(), uint8_t{0x1A});
  if (const auto nul = std::find(art.begin(), end, uint8_t{0}); nul != end)
    throw BuildError("picture " + escaped(path) + " is not text (a NUL byte at byte " +
                     decimal(nul - art.begin()) + "); " + picture_forms);
  try {
    render_ansi(art, cells);
  } catch (const BuildError& e) {
    // render_ansi knows only byte positions, so the path is added here.
    throw BuildError("picture " + escaped(path) + ": " + e.what());
  }
  return cells;
}

// Draws frame, title, lamps and log marks in the places layout_problems inspects. Later calls
// overwrite earlier ones, so the drawing order matters.
PictureCells default_picture(const std::string& title, const std::string& release_line) {
  PictureCells cells{};
  auto put = [&](int x, int y, uint8_t ch, uint8_t attr) {
    // Cells off the screen are dropped silently, so text that is too long is cut at the edge
    // instead of writing outside the array.
    if (x < 1 || x > 80 || y < 1 || y > 25) return;
    cells[static_cast<size_t>(((y - 1) * 80 + x - 1) * 2)] = ch;
    cells[static_cast<size_t>(((y - 1) * 80 + x - 1) * 2 + 1)] = attr;
  };
  auto text = [&](int x, int y, const std::string& s, uint8_t attr) {
    for (size_t i = 0; i < s.size(); ++i)
      put(x + static_cast<int>(i), y, static_cast<uint8_t>(s[i]), attr);
  };
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) put(x, y, ' ', 0x07);
  // The frame: open to the right edge, where the field and the log run to column 80.
  constexpr uint8_t frame = 0x03;  // cyan on black
  for (int x = 35; x <= 80; ++x) put(x, 5, 196, frame), put(x, 20, 196, frame);
  for (int y = 6; y <= 19; ++y) put(35, y, 179, frame);
  // These corner and junction cells were already filled by the line loops above, so they have to
  // be drawn afterwards.
  put(35, 5, 218, frame);
  put(35, 20, 192, frame);
  put(35, 13, 195, frame);
  for (int x = 36; x <= 80; ++x) put(x, 13, 196, frame);
  const std::string shown = title.substr(0, max_title_length);
  if (!shown.empty()) {
    put(37, 5, 180, frame);
    text(38, 5, " " + shown + " ", 0x0F);
    // The title has a blank on both sides: a title of 4 characters fills columns 39 to 42, the
    // blanks are 38 and 43, and this closing piece lands on 44.
    put(40 + static_cast<int>(shown.size()), 5, 195, frame);
  }
  // The fixed layout: blank field and log areas, lamps with their labels, log marks.
  for (int y = 7; y <= 9; ++y)
    for (int x = 36; x <= 80; ++x) put(x, y, ' ', 0x0F);
  // Position, character and label come from the same table layout_problems reads, so a change to
  // the table reaches both.
  for (const Lamp& l : lamps) {
    put(l.column, l.row, lamp_char, lamp_pending_attr);
    text(l.column + 2, l.row, l.label, lamp_label_attr);
  }
  // The numbers here are written out, while layout_problems derives its own from panel_column,
  // panel_first_row and log_lines; changing either side means changing the other.
  for (int y = 14; y <= 18; ++y) {
    put(45, y, '>', 0x04);
    for (int x = 46; x <= 80; ++x) put(x, y, ' ', 0x0F);
  }
  // The bottom row: the title at the left, the release line at the right.
  for (int x = 1; x <= 80; ++x) put(x, 25, ' ', 0x08);
  text(2, 25, shown, 0x08);
  // Shortens the release line so it cannot cover the title. With a title of 4 characters in
  // columns 2 to 5, at most 74 remain, which start at column 6 and end at 79.
  const std::string line = release_line.substr(0, 78 - std::min<size_t>(shown.size(), 38));
  text(80 - static_cast<int>(line.size()), 25, line, 0x08);
  return cells;
}

// Returns one message per mismatch and an empty list when the screen fits; it never throws over
// the layout itself. Only characters are compared, not colours, and blank means a space: a NUL
// cell counts as occupied.
std::vector<std::string> layout_problems(const PictureCells& cells) {
  auto ch = [&](int x, int y) { return cells[static_cast<size_t>(((y - 1) * 80 + x - 1) * 2)]; };
  auto blank = [&](int x0, int x1, int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (ch(x, y) != ' ') return false;
    return true;
  };
  auto place = [](int x, int y) { return "column " + decimal(x) + ", row " + decimal(y); };
  std::vector<std::string> problems;
  for (const Lamp& l : lamps) {
    const std::string label = l.label;
    bool labelled = true;
    for (size_t i = 0; i < label.size(); ++i)
      labelled = labelled && ch(l.column + 2 + static_cast<int>(i), l.row) == uint8_t(label[i]);
    const bool lamp = ch(l.column, l.row) == lamp_char;
    if (!lamp || !labelled)
      problems.push_back(std::string(!lamp && !labelled ? "no lamp and no label"
                                     : !lamp            ? "no lamp (character 254)"
                                                        : "no label") +
                         " \"" + label + "\" at " + place(l.column, l.row) +
                         "; the installer lights that lamp in its phase");
  }
  // Collects the rows lacking a mark, such as "14, 16", so that they make one message instead of
  // one each.
  std::string unmarked;
  for (int y = panel_first_row; y < panel_first_row + log_lines; ++y)
    if (ch(panel_column - 2, y) != '>') unmarked += (unmarked.empty() ? "" : ", ") + decimal(y);
  if (!unmarked.empty())
    problems.push_back("no \">\" mark in column " + decimal(panel_column - 2) + " of rows " +
                       unmarked + "; the log's lines stand to the right of them");
  if (!blank(36, 80, heading_row, heading_row + 2))
    problems.push_back(
        "the field area (columns 36 to 80, rows 7 to 9) is not blank; the installer writes the "
        "destination and the progress bar over it");
  if (!blank(panel_column - 1, 80, panel_first_row, panel_first_row + log_lines - 1))
    problems.push_back("the log area (columns " + decimal(panel_column - 1) +
                       " to 80, rows 14 to 18) is not blank; the release panel and the log "
                       "are written over it");
  return problems;
}

// Writes the cells as ANSI art that render_ansi turns back into the same screen. Each row that has
// content is placed by an absolute cursor position, so skipped rows and the wrap after column 80
// do not shift it.
std::string picture_as_ansi(const PictureCells& cells) {
  std::string out;
  // No attribute byte equals -1, so the first cell written always sets its colours.
  int current = -1;
  for (int y = 1; y <= 25; ++y) {
    int last = 80;  // the last cell to write: trailing light-grey blanks are the screen's own
    while (last > 0 && cells[static_cast<size_t>(((y - 1) * 80 + last - 1) * 2)] == ' ' &&
           cells[static_cast<size_t>(((y - 1) * 80 + last - 1) * 2 + 1)] == 0x07)
      --last;
    if (last == 0) continue;
    if (!out.empty()) out += "\r\n";
    out += "\x1b[" + decimal(y) + ";1H";
    for (int x = 1; x <= last; ++x) {
      const size_t at = static_cast<size_t>(((y - 1) * 80 + x - 1) * 2);
      const uint8_t c = cells[at], attr = cells[at + 1];
      // render_ansi would act on these bytes instead of drawing them, and load_picture refuses a
      // NUL in text, so such a screen cannot survive the trip.
      if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == 0x1A || c == 0x1B)
        throw BuildError("the picture's character " + decimal(c) + " at column " + decimal(x) +
                         ", row " + decimal(y) + " cannot be written as ANSI art");
      if (attr != current) {
        // Every change starts from a reset, so bold or blink from the previous cell cannot linger.
        // Attribute 0x1E becomes "0;1;33;44": bold, yellow, on blue.
        out += "\x1b[0";
        if (attr & 0x08) out += ";1";
        if (attr & 0x80) out += ";5";
        out += ";3" + decimal(pc_colour[attr & 7]);
        out += ";4" + decimal(pc_colour[(attr >> 4) & 7]) + "m";
        current = attr;
      }
      out += static_cast<char>(c);
    }
  }
  out += "\x1b[0m\r\n";
  return out;
}
