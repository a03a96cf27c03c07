#include "installer/progress.h"

ProgressBar progress_bar;
LogWindow log_window;

void set_progress_start(uint8_t column, uint8_t row, double bar_step) {
  progress_bar.next_column = column;
  progress_bar.next_row = row;
  progress_bar.bar_step = bar_step;
}

// Filled in by the install path.
void start_progress_bar() {}
void clear_log_window() {}
Text relative_directory(const Text&) { return Text(); }
void show_log_entry(const Text&, const PackageEntry&) {}
void advance_progress_bar(int) {}
void complete_progress_bar() {}
void show_log_done() {}
