#!/usr/bin/env bash
# cmake --install into a fresh prefix gives exactly the program, the library with its
# header, pkg-config file and CMake package, and the two manual pages; the installed
# program runs, the archive holds ordinary object code, and nothing installed carries
# the build tree's run path.
#   install_test.sh <cmake> <build dir> <source dir>
set -u
cmake=$1 build=$2 source_dir=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$(mktemp -d "${TMPDIR:-/tmp}/quendril-install-XXXXXX") || fail "no temporary directory"
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 ||
  { cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"

# Files with their kind: l for a link (and where it points), f for a regular file.
tree=$(cd "$prefix" && find . -mindepth 1 -not -type d -printf '%y %p %l\n' | sed 's/ $//' | LC_ALL=C sort -k2)
expected='f ./bin/quendril
f ./include/quendril.h
f ./lib/cmake/quendril/quendrilConfig.cmake
f ./lib/cmake/quendril/quendrilConfigVersion.cmake
f ./lib/cmake/quendril/quendrilTargets-release.cmake
f ./lib/cmake/quendril/quendrilTargets.cmake
f ./lib/libquendril.a
l ./lib/libquendril.so libquendril.so.1
l ./lib/libquendril.so.1 libquendril.so.1.2.0
f ./lib/libquendril.so.1.2.0
f ./lib/pkgconfig/quendril.pc
f ./share/man/man1/quendril.1
f ./share/man/man3/quendril.3'
# The targets file of the build type at hand (quendrilTargets-relwithdebinfo.cmake, ...).
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
expected=$(sed "s/quendrilTargets-release/quendrilTargets-$build_type/" <<<"$expected" | LC_ALL=C sort -k2)
[ "$tree" = "$expected" ] || fail "installed tree differs; got:
$tree"

for file in man/quendril.1:share/man/man1/quendril.1 man/quendril.3:share/man/man3/quendril.3 \
            include/quendril.h:include/quendril.h; do
  cmp -s "$source_dir/${file%%:*}" "$prefix/${file#*:}" || fail "installed ${file#*:} differs from ${file%%:*}"
done
# The prefix two folders above the .pc file, wherever the tree is (the library
# test builds against a moved one).
grep -qxF 'prefix=${pcfiledir}/../..' "$prefix/lib/pkgconfig/quendril.pc" ||
  fail "quendril.pc does not find its prefix from its own place"
! grep -qF "$prefix" "$prefix/lib/pkgconfig/quendril.pc" || fail "quendril.pc names the install prefix $prefix"
# Installed -rw-r--r-- whatever its template's mode (a release tarball's 0664
# under umask 002).
[ "$(stat -c %A "$prefix/lib/pkgconfig/quendril.pc")" = -rw-r--r-- ] || fail "quendril.pc is not installed -rw-r--r--"
readelf -d "$prefix/lib/libquendril.so.1.2.0" | grep -qE '\(SONAME\) +Library soname: \[libquendril\.so\.1\]$' ||
  fail "libquendril.so.1.2.0 is not named libquendril.so.1"
# Ordinary object code in the archive: GCC's intermediate code would make every
# caller's link an LTO link that works only with this GCC version.
! readelf -S "$prefix/lib/libquendril.a" | grep -qF .gnu.lto_ || fail "libquendril.a holds link-time optimisation code"
for binary in bin/quendril lib/libquendril.so.1.2.0; do
  ! readelf -d "$prefix/$binary" | grep -qE '\((RPATH|RUNPATH)\)' || fail "the installed $binary carries a run path"
done

[ -x "$prefix/bin/quendril" ] || fail "bin/quendril is not executable"

# The help ends at the end of standard input and exits with status 1.
output=$("$prefix/bin/quendril" -H </dev/null)
status=$?
[ "$status" -eq 1 ] || fail "quendril -H exited with $status, expected 1"
grep -qxF 'The full QUENDRIL command line is as follows:' <<<"$output" ||
  fail "help page 2 not printed; output was:
$output"

# man finds the pages in the prefix's standard place.
if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man -M "$prefix/share/man" quendril 2>/dev/null | grep -q 'QUENDRIL(1)' ||
    fail "man -M $prefix/share/man quendril does not show the page"
  MANWIDTH=80 man -M "$prefix/share/man" 3 quendril 2>/dev/null | grep -q 'QUENDRIL(3)' ||
    fail "man -M $prefix/share/man 3 quendril does not show the library's page"
fi
echo "install tree and installed program OK"
