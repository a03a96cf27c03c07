#!/bin/sh
# tools/layers on a small tree that breaks each rule once, beside includes it allows:
# every break is named, one line each, and the check fails; the same tree mended passes.
# Usage: layers_check_test.sh SOURCE_DIR SCRATCH_DIR
set -eu
layers=$1/tools/layers
t=$2
rm -rf "$t"
mkdir -p "$t/docs" "$t/top/sub" "$t/low" "$t/side"
cat > "$t/docs/architecture.md" <<'PAGE'
| Folder | Holds | May use |
|---|---|---|
| `top/` | the program | `low/`, `side/one.h`; `main.cpp` also opens (`side/two.h`) |
| `side/` | a helper | `low/` |
| `low/` | the base | the C library only |
PAGE
printf '#include "low/x.h"\n#include "side/one.h"\n#include "top/a.h"\n#include <cstdint>\n' > "$t/top/a.cpp"
printf '#include "side/two.h"\n' > "$t/top/main.cpp"
printf '  #  include "low/x.h"\n' > "$t/top/sub/deep.cpp"
printf '#include "low/x.h"\n' > "$t/side/one.h"
printf '#pragma once\n' > "$t/side/two.h"
printf '#include "common.h"\n' > "$t/low/x.h"
# The breaks.
printf '#include "side/two.h"\n' > "$t/top/sub/b.cpp"
printf '#include "top/a.h"\n' > "$t/low/y.cpp"
printf '#include "tests/support/headless.h"\n' > "$t/side/s.cpp"
printf '\n' > "$t/side/headless.cpp"
status=0
python3 "$layers" "$t" > "$t/out" || status=$?
cat > "$t/expected" <<'OUT'
low/y.cpp includes top/a.h, which low/ may not use (docs/architecture.md)
side/headless.cpp: test-only code among the shipped folders
side/s.cpp includes tests/support/headless.h: test code
top/sub/b.cpp includes side/two.h, which top/ may not use (docs/architecture.md)
OUT
if [ "$status" -ne 1 ] || ! diff -u "$t/expected" "$t/out"; then
  echo "the breaks were not named as expected (status $status)"
  exit 1
fi
rm "$t/top/sub/b.cpp" "$t/low/y.cpp" "$t/side/s.cpp" "$t/side/headless.cpp"
if ! python3 "$layers" "$t" > "$t/out"; then
  cat "$t/out"
  echo "the mended tree fails"
  exit 1
fi
rm -rf "$t"
