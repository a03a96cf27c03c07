#include "installer/release_panel.h"

// Filled in by the interactive phases.
ShortText<10> decode_releaser(const ShortText<10>& stored) {
  return stored;
}
void show_release_panel(const ReleaseInfo&) {}
