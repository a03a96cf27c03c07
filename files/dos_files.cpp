// Placeholder bodies; the POSIX implementation replaces them.
#include "files/dos_files.h"

// Nothing here reaches the host or ends the program: operations leave the file record and the
// caller's buffer untouched, and queries give fixed answers, except that expand_path hands back
// its argument.
Text own_program_path(Where) { return Text(); }
void open_read(DosFile&, const Text&, uint16_t, Where) {}
void create_write(DosFile&, const Text&, uint16_t, Where) {}
void seek_file(DosFile&, int32_t, Where) {}
int32_t file_size(DosFile&, Where) { return 0; }
// True from the start, so a loop reading until at_end stops before read_block, which would leave
// its buffer unfilled.
bool at_end(DosFile&, Where) { return true; }
void read_block(DosFile&, void*, uint16_t, Where) {}
uint16_t read_block_counted(DosFile&, void*, uint16_t, Where) { return 0; }
void write_block(DosFile&, const void*, uint16_t, Where) {}
void close_file(DosFile&, Where) {}
void erase_file(const Text&, Where) {}
void rename_file(const Text&, const Text&, Where) {}
Text current_directory(Where) { return Text("C:\\"); }
void change_directory(const Text&, Where) {}
void make_directory(const Text&, IoCheck, Where) {}
int find_first(const Text&, uint8_t) { return DosNoMoreFiles; }
int run_program(const Text&, const Text&) { return 0; }
// make_directory records no error, even with IoCheck::Deferred, so none waits here.
int last_io_result() { return 0; }
Text expand_path(const Text& path) { return path; }
