#include "installer/word_stream.h"

// Filled in by the install path.
void convert_word_stream(const Text&, const Text&) {}
