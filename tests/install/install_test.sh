#!/usr/bin/env bash
# `cmake --install --strip` (as `make install` runs it) puts mkinstaller, stripped, and
# its compressed manual pages (its own and the installers') under a prefix, and the
# installed program alone (an empty environment) builds an installer that checks whole.
#
# install_test.sh BUILD_DIR WORK
set -euo pipefail
build=$1 work=$2
fail() {
  echo "FAILED: $*"
  exit 1
}
rm -rf "$work"
mkdir -p "$work/src/DOCS"
cmake --install "$build" --strip --prefix "$work/prefix" >/dev/null
[ -x "$work/prefix/bin/mkinstaller" ] || fail "no bin/mkinstaller under the prefix"
if readelf -S "$work/prefix/bin/mkinstaller" | grep -q '\.symtab'; then
  fail "the installed mkinstaller is not stripped"
fi
for name in mkinstaller mkinstaller-installer; do
  page=$work/prefix/share/man/man1/$name.1.gz
  [ -f "$page" ] || fail "no share/man/man1/$name.1.gz"
  gzip -dc "$page" | cmp -s - "$(dirname "$0")/../../docs/man/$name.1" ||
    fail "the installed manual page is not docs/man/$name.1"
done
[ -f "$work/prefix/share/doc/mkinstaller/copyright" ] || fail "no copyright file"
printf 'read me\n' >"$work/src/README.TXT"
printf 'docs\n' >"$work/src/DOCS/A.TXT"
cd "$work"
env -i "$work/prefix/bin/mkinstaller" --date 01-01-26 --time 12:00 src setup >out.txt ||
  fail "the installed mkinstaller did not build: $(cat out.txt)"
# The default coding is xz: one stream of 72 bytes for the 13 of the two files.
[ "$(cat out.txt)" = "setup: 3 entries (1 folders, 2 files, 0 encoded), archive 13 bytes (xz, 72 in the file), executable $(($(stat -c %s setup) - 72)) bytes
setup: SHA-256 $(sha256sum setup | cut -d' ' -f1)" ] ||
  fail "unexpected summary: $(cat out.txt)"
env -i "$work/prefix/bin/mkinstaller" --check setup >/dev/null || fail "the installer is not whole"
echo "installed and built"
