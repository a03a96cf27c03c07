// The progress bar on row 8 and the five-line log window on rows 14 to 18.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "installer/package/descriptor.h"

struct ProgressBar {
  uint8_t next_column;
  uint8_t next_row;
  int16_t cells_drawn;
  double bar_step;
};

struct LogWindow {
  ShortText<78> lines[5];
  uint8_t lines_used;  // 0..4: the next entry goes into line lines_used + 1
  bool full;           // all five lines shown: a new one moves those on screen up
};

// Program-wide state; the driver sets the start cell before anything is drawn.
extern ProgressBar progress_bar;
extern LogWindow log_window;

void set_progress_start(uint8_t column, uint8_t row, double bar_step);
void start_progress_bar();
void clear_log_window();
Text relative_directory(const Text& destination);
void show_log_entry(const Text& destination, const PackageEntry& entry);
void advance_progress_bar(int entry_number);
void complete_progress_bar();
void show_log_done();
