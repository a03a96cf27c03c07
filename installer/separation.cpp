#include "installer/separation.h"

// Filled in by the install path.
void separate_archive(int32_t) {}
void check_archive() {}
