#pragma once

#include "installer/package/descriptor.h"

// The releaser name: the stored codes lowered by releaser_shift, trailing NULs dropped.
ShortText<10> decode_releaser(const ShortText<10>& stored);
// Shows releaser, date and time, waits for a key, then prepares the progress area.
void show_release_panel(const ReleaseInfo& release_info);
