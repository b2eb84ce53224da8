#!/usr/bin/env bash
# cmake --install into a fresh prefix gives exactly the program and its manual page,
# and the installed program runs.
#   install_test.sh <cmake> <build dir> <source manual page>
set -u
cmake=$1 build=$2 page=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$(mktemp -d "${TMPDIR:-/tmp}/quendril-install-XXXXXX") || fail "no temporary directory"
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 ||
  { cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"

tree=$(cd "$prefix" && find . -mindepth 1 | LC_ALL=C sort)
expected='./bin
./bin/quendril
./share
./share/man
./share/man/man1
./share/man/man1/quendril.1'
[ "$tree" = "$expected" ] || fail "installed tree differs; got:
$tree"

[ -f "$prefix/bin/quendril" ] && [ -x "$prefix/bin/quendril" ] || fail "bin/quendril is not an executable file"
cmp -s "$page" "$prefix/share/man/man1/quendril.1" || fail "installed manual page differs from $page"

# The help ends at the end of standard input and exits with status 1.
output=$("$prefix/bin/quendril" -H </dev/null)
status=$?
[ "$status" -eq 1 ] || fail "quendril -H exited with $status, expected 1"
grep -qxF 'The full QUENDRIL command line is as follows:' <<<"$output" ||
  fail "help page 2 not printed; output was:
$output"

# man finds the page in the prefix's standard place.
if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man -M "$prefix/share/man" quendril 2>/dev/null | grep -q 'QUENDRIL(1)' ||
    fail "man -M $prefix/share/man quendril does not show the page"
fi
echo "install tree and installed program OK"
