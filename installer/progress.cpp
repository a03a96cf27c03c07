#include "installer/progress.h"

#include <cmath>

#include "files/dos_files.h"
#include "installer/bar_step.h"
#include "installer/screen_layout.h"
#include "screen/console.h"
#include "screen/helpers.h"

ProgressBar progress_bar;
LogWindow log_window{};

namespace {

constexpr uint8_t log_column = panel_column;
constexpr uint8_t log_first_row = panel_first_row;

void write_glyphs(int count) {
  for (int i = 0; i < count; ++i) write_char(bar_glyph);
}

// Lines `first` to 5 of the window, from its row `first` down.
void show_log_lines(int first) {
  for (int k = first; k <= log_lines; ++k) {
    goto_xy(log_column, log_first_row + k - 1);
    set_colours(15, 0);
    write_field(log_window.lines[k - 1], log_width);
  }
}

void show_log_window() {
  show_log_lines(1);
}

// Lines 1 to 4 take the text of the line below them; line 5 is left as it is.
void move_lines_up() {
  for (int k = 1; k < log_lines; ++k) log_window.lines[k - 1] = log_window.lines[k];
}

}  // namespace

void set_progress_start(uint8_t column, uint8_t row, double bar_step) {
  progress_bar.next_column = column;
  progress_bar.next_row = row;
  progress_bar.bar_step = bar_step;
}

void start_progress_bar() {
  progress_bar.cells_drawn = 0;
  goto_xy(bar_column, bar_row);
  set_colours(0, 4);
  write_field(Text(), bar_cells);
  set_colours(4, 0);
  write_text("[...%]");
}

void clear_log_window() {
  for (auto& line : log_window.lines) line = ShortText<78>();
  log_window.lines_used = 0;
  log_window.full = false;
  show_log_window();
}

namespace {

// The texts the log's last directory was worked out from, and what came out: the
// files of one folder follow one another.
struct LogDirectory {
  Text destination;
  Text current;
  Text relative;
};

LogDirectory log_directory{};

}  // namespace

Text relative_directory(const Text& destination) {
  const Text current = current_directory();
  if (current == log_directory.current && destination == log_directory.destination)
    return log_directory.relative;
  log_directory.destination = destination;
  log_directory.current = current;
  Text rest_destination = upper_text(destination);
  Text rest_current = upper_text(current);
  // The usual case, a directory at or below the destination, drops the destination at
  // once: a character at a time, every step would find the rest at the start again.
  if (find_text(rest_current, rest_destination) == 1) {
    delete_chars(rest_current, 1, rest_destination.length);
    rest_destination = Text();
  }
  while (!rest_destination.empty() && find_text(rest_current, rest_destination) != 0) {
    delete_chars(rest_current, 1, 1);
    delete_chars(rest_destination, 1, 1);
  }
  if (!rest_current.empty() && rest_current.at(1) == '\\') delete_chars(rest_current, 1, 1);
  if (!rest_current.empty()) append_char(rest_current, '\\');
  log_directory.relative = rest_current;
  return rest_current;
}

void show_log_entry(const Text& destination, const PackageEntry& entry) {
  Text line;
  if (entry.kind == EntryKind::Directory) {
    line = entry.name;
    append_char(line, '\\');
  } else {
    line = relative_directory(destination);
    append_text(line, entry.name);
  }
  log_window.lines[log_window.lines_used] = line;  // cut to 78 characters
  if (log_window.full) {
    // Lines 1 to 4 are what rows 2 to 5 show: those cells move up, and only the new
    // line is written.
    move_rows_up(log_column, log_first_row, log_column + log_width - 1,
                 log_first_row + log_lines - 1);
    show_log_lines(log_lines);
  } else {
    show_log_window();
  }
  ++log_window.lines_used;
  if (log_window.lines_used == log_lines) {
    move_lines_up();
    log_window.lines[log_lines - 1] = ShortText<78>();
    log_window.lines_used = log_lines - 1;
    log_window.full = true;
  }
}

// A whole step draws its cells for every entry, and the percentage is those cells times
// the entry number times 4, taken in 16 bits. A fractional step cannot be drawn entry by
// entry; the bar then shows the whole part of what the entries so far have added up to,
// kept within the 25 cells, so that it moves through the run however many entries there
// are; the percentage is 4 per cell drawn.
void advance_progress_bar(int entry_number) {
  move_cursor(progress_bar.next_column, progress_bar.next_row);
  set_colours(0, 4);
  const double step = progress_bar.bar_step;
  int64_t percentage_value;
  if (whole_step(step)) {
    const int16_t cells = whole_cells(step);
    write_glyphs(cells);
    progress_bar.cells_drawn = static_cast<int16_t>(progress_bar.cells_drawn + cells);
    percentage_value = static_cast<int64_t>(cells) * entry_number * 4;
  } else {
    int64_t target = bar_cells_after(step, entry_number);
    if (target > bar_cells) target = bar_cells;
    if (target < 0) target = 0;
    if (target > progress_bar.cells_drawn) {
      write_glyphs(static_cast<int>(target - progress_bar.cells_drawn));
      progress_bar.cells_drawn = static_cast<int16_t>(target);
    }
    percentage_value = static_cast<int64_t>(progress_bar.cells_drawn) * 4;
  }
  save_cursor_position(progress_bar.next_column, progress_bar.next_row);

  goto_xy(percentage_column, bar_row);
  set_colours(12, 0);
  // Taken in 16 bits: a product beyond 32767 wraps.
  const auto percentage = static_cast<int16_t>(static_cast<uint16_t>(percentage_value & 0xFFFF));
  // Dots before fewer than three characters: "..4", ".48".
  const Text digits = number_text(percentage);
  for (int n = digits.length; n < 3; ++n) write_char('.');
  write_text(digits);
}

void complete_progress_bar() {
  move_cursor(progress_bar.next_column, progress_bar.next_row);
  set_colours(0, 4);
  const int missing = bar_cells - progress_bar.cells_drawn;
  if (missing > 0) write_glyphs(missing);
  goto_xy(percentage_column, bar_row);
  set_colours(12, 0);
  write_text("100");
}

void show_log_done() {
  move_lines_up();
  log_window.lines[log_lines - 1] = "done!  press any key to exit! ";
  log_window.lines_used = log_lines - 1;
  show_log_window();
}
