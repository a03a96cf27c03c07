// A moment between the reading of a package and what is done with it, seen from the
// tests: the unit tests link with check_table wrapped (see tests/CMakeLists.txt), and
// the wrapper calls `before_table_check` once, when set, and clears it. mkinstaller's
// --extract judges the table after it has read the installer and its archive, before
// it writes anything.
#pragma once

extern void (*before_table_check)();
