#!/usr/bin/env bash
# The installer makes no heap allocation in a whole run: the example installer is run
# end to end in a pseudo-terminal under gdb, with a counting breakpoint on every heap
# entry point (tests/alloc/count-allocations), and every count must be 0. Only the blocks the
# C library's start-up of a static program takes for itself, before any of our code
# runs, are left out (they are printed). The counter is first checked on a static
# program with a known number of allocations.
#
# The installer is stripped; SYMBOLS is its program with the symbol table kept.
#
# zero_allocations_test.sh PTY_DRIVE COUNT_ALLOCATIONS INSTALLER SYMBOLS PROBE SOURCE_FILES WORK
set -uo pipefail
pty_drive=$1 count=$2 installer=$3 symbols=$4 probe=$5 source_files=$6 work=$7
if ! command -v gdb >/dev/null; then
  echo "SKIPPED: gdb is not installed (apt-get install gdb); heap allocations not counted"
  exit 77
fi
fail() {
  echo "FAILED: $*"
  exit 1
}
# Calls counted outside the C library's start-up, and the places a breakpoint was put on.
hits() { awk -v n="$1" '$1 == n { print $3 }' "$2"; }
locations() { awk -v n="$1" '$1 == n { print $4 }' "$2"; }

rm -rf "$work"
mkdir -p "$work/start"

# The counter counts: three malloc and two operator new calls in the probe (the C++
# runtime's own start-up may add a malloc of its own).
"$count" "$work/probe.txt" "$probe" >"$work/probe.log" 2>&1 || fail "gdb run of the probe: $(cat "$work/probe.log")"
[ "$(hits _Znwm "$work/probe.txt")" = 2 ] || fail "probe: operator new counted $(hits _Znwm "$work/probe.txt") times, not 2"
[ "$(hits malloc "$work/probe.txt")" -ge 5 ] || fail "probe: malloc counted $(hits malloc "$work/probe.txt") times, fewer than 5"
[ "$(hits free "$work/probe.txt")" -ge 5 ] || fail "probe: free counted $(hits free "$work/probe.txt") times, fewer than 5"

# A whole run: picture, destination ..\DEST (made by the prompt), release panel,
# extraction, final key, viewer (which waits for a key too).
"$pty_drive" -C "$work/start" -t 100 -d "$work/screen.txt" \
  -w 'destination' -k '..\\DEST\r' \
  -w 'hit a key to start unpacking...' -k ' ' \
  -w 'done!  press any key to exit!' -k ' ' \
  -w 'package information' -k ' ' \
  -- env COUNT_SYMBOLS="$symbols" "$count" "$work/counts.txt" "$installer" >"$work/drive.txt" 2>"$work/drive.err"
drive_status=$?
cat "$work/drive.txt"
[ $drive_status = 0 ] || fail "the scripted run did not finish: $(cat "$work/drive.err")"
grep -qx 'status 0' "$work/drive.txt" || fail "gdb ended with $(grep '^status' "$work/drive.txt")"
[ -f "$work/counts.txt" ] || fail "no counts written"
cat "$work/counts.txt"
grep -qx 'exit 0' "$work/counts.txt" || fail "the installer ended with $(grep '^exit' "$work/counts.txt")"
grep -qx 'symbols yes' "$work/counts.txt" || fail "the installer has no symbol table: absent functions prove nothing"
# A function the linker left out (the program has its symbol table) cannot be called.
allocations=$(awk '$1 != "exit" && $1 != "symbols" && $1 != "free" { s += $3 } END { print s + 0 }' "$work/counts.txt")
frees=$(hits free "$work/counts.txt")
[ "$allocations" = 0 ] || fail "$allocations heap allocations in one run"
[ "$frees" = 0 ] || fail "$frees calls of free in one run"

# It was a real installation.
diff -r "$source_files" "$work/DEST" || fail "the installed tree differs from the package's files"
[ ! -e "$work/start/TEMPINST.VAH" ] || fail "TEMPINST.VAH was left behind"
startup=$(awk '$1 != "exit" && $1 != "symbols" && $1 != "free" { s += $2 } END { print s + 0 }' "$work/counts.txt")
echo "no heap allocations in a whole run (the C library's start-up took $startup blocks before it)"
