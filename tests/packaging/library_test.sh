#!/usr/bin/env bash
# The installed library serves its callers as the README and docs/library.md say: examples/compress.c,
# built against an install in a fresh prefix with pkg-config (shared, and static with
# pkg-config --static) and through find_package(quendril) (quendril::quendril and
# quendril::quendril_static), writes for every GIF the bytes that the installed
# quendril program writes, and reports a bad input with the library's message; the
# guide shows its main as it is, and the README's example and the guide's other C
# blocks build and (the README's) write the program's bytes.
#   library_test.sh <cmake> <build dir> <source dir> <pkg-config or empty> [compiler flags]
# The flags (the sanitizer build's) go to every compilation of the example; a program
# linked with the sanitizers cannot be linked fully statically, so that case is left out.
set -u
cmake=$1 build=$2 source_dir=$3 pkg_config=$4 flags=${5:-}
example=$source_dir/examples/compress.c
cc=${CC:-cc}

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "$pkg_config" ] || { echo "pkg-config is not installed (apt-get install pkg-config); skipping"; exit 77; }
read -ra flag_list <<<"$flags"

work=$(mktemp -d "${TMPDIR:-/tmp}/quendril-library-XXXXXX") || fail "no temporary directory"
trap 'rm -rf "$work"' EXIT
# Installed in one place and moved to another before any use: pkg-config's
# and CMake's descriptions find the tree where it is.
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$work/installed" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
mv "$work/installed" "$prefix"

# The GIFs, and beside each the QND file that the installed program writes for it.
gifs=("$source_dir/samples/rings.gif" "$source_dir"/tests/data/*.gif)
mkdir "$work/reference"
for gif in "${gifs[@]}"; do
  cp "$gif" "$work/reference/" || fail "cannot copy $gif"
done
(cd "$work/reference" && "$prefix/bin/quendril" ./*.gif >"$work/program.log" 2>&1) ||
  { cat "$work/program.log" >&2; fail "the installed quendril failed on the GIFs"; }

same_as_program() {  # same_as_program <what> <compress program>
  local gif name
  for gif in "${gifs[@]}"; do
    name=$(basename "$gif" .gif)
    rm -f "$work/out.qnd"
    "$2" "$gif" "$work/out.qnd" || fail "$1: compress $name.gif exited with $?"
    cmp "$work/reference/$name.qnd" "$work/out.qnd" || fail "$1: $name.qnd differs from the program's"
  done
}

# 1. pkg-config, shared library: the flags of the README's command line, the version
#    of the header, and the installed libquendril.so.1 at run time.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$("$pkg_config" --modversion quendril)" = 1.2.0 ] || fail "pkg-config --modversion quendril: not 1.2.0"
read -ra pc_flags < <("$pkg_config" --cflags --libs quendril) || fail "pkg-config --cflags --libs quendril failed"
"$cc" -Wall -Wextra -Werror "${flag_list[@]}" "$example" "${pc_flags[@]}" -o "$work/compress" ||
  fail "cc compress.c \$(pkg-config --cflags --libs quendril) failed (flags: ${pc_flags[*]})"
export LD_LIBRARY_PATH=$prefix/lib
ldd "$work/compress" | grep -qF "libquendril.so.1 => $prefix/lib/libquendril.so.1" ||
  fail "compress does not load $prefix/lib/libquendril.so.1:
$(ldd "$work/compress")"
same_as_program "pkg-config" "$work/compress"

# A bad input: exit status 1, the library's message and status name, and no output.
printf 'not a GIF\n' >"$work/text.gif"
rm -f "$work/out.qnd"
"$work/compress" "$work/text.gif" "$work/out.qnd" 2>"$work/error.txt"
status=$?
[ "$status" -eq 1 ] || fail "compress on a text file exited with $status, expected 1"
grep -qxF "$work/text.gif: invalid header (QUENDRIL_UNKNOWN_FORMAT)" "$work/error.txt" ||
  fail "compress on a text file said: $(cat "$work/error.txt")"
[ ! -e "$work/out.qnd" ] || fail "compress on a text file wrote an output"
"$work/compress" >/dev/null 2>&1 && fail "compress without arguments exited with 0"

# 2. pkg-config --static: everything the archive needs, in a fully static program.
if [ ${#flag_list[@]} -eq 0 ]; then
  read -ra static_flags < <("$pkg_config" --static --cflags --libs quendril) || fail "pkg-config --static failed"
  "$cc" -Wall -Wextra -Werror -static "$example" "${static_flags[@]}" -o "$work/compress_static_pc" ||
    fail "cc -static compress.c \$(pkg-config --static --cflags --libs quendril) failed (flags: ${static_flags[*]})"
  readelf -d "$work/compress_static_pc" 2>/dev/null | grep -q NEEDED && fail "the -static program needs shared libraries"
  same_as_program "pkg-config --static" "$work/compress_static_pc"
else
  echo "sanitizer build: the fully static link is left out"
fi

# 3. find_package(quendril) from a C project, both imported targets.
mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(compress_example LANGUAGES C)
find_package(quendril 1.0 REQUIRED)
add_executable(compress "$example")
target_link_libraries(compress PRIVATE quendril::quendril)
add_executable(compress_static "$example")
target_link_libraries(compress_static PRIVATE quendril::quendril_static)
CMAKE
unset LD_LIBRARY_PATH  # CMake's build tree RUNPATH finds the library
"$cmake" -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$(command -v "$cc")" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $flags" \
  >"$work/project.log" 2>&1 &&
  "$cmake" --build "$work/project/build" >>"$work/project.log" 2>&1 ||
  { cat "$work/project.log" >&2; fail "the find_package(quendril) project does not build"; }
grep -qxF "quendril_DIR:PATH=$prefix/lib/cmake/quendril" "$work/project/build/CMakeCache.txt" ||
  fail "find_package(quendril) found another package: $(grep quendril_DIR "$work/project/build/CMakeCache.txt")"
ldd "$work/project/build/compress" | grep -qF "libquendril.so.1 => $prefix/lib/libquendril.so.1" ||
  fail "quendril::quendril: compress does not load $prefix/lib/libquendril.so.1"
readelf -d "$work/project/build/compress_static" | grep -qF libquendril &&
  fail "quendril::quendril_static: compress_static needs the shared library"
same_as_program "quendril::quendril" "$work/project/build/compress"
same_as_program "quendril::quendril_static" "$work/project/build/compress_static"
# docs/library.md shows the example's main as it is, and every other C block
# there is a translation unit that builds against the installed header.
guide=$source_dir/docs/library.md
c_blocks() {  # c_blocks <markdown file> <folder>: each ```c block into <folder>/block<N>.c
  mkdir -p "$2" && awk -v dir="$2" '/^```c$/ {file = dir "/block" ++n ".c"; shown = 1; next}
    /^```$/ {if (shown) close(file); shown = 0} shown {print > file}' "$1"
}
c_blocks "$guide" "$work/guide"
shown_main=""
for block in "$work"/guide/block*.c; do
  if head -n 1 "$block" | grep -q '^int main'; then
    shown_main=$(cat "$block")
  else
    "$cc" -Wall -Wextra -Werror "${flag_list[@]}" -I"$prefix/include" -c "$block" -o "$block.o" ||
      fail "a C block of docs/library.md does not build: $(cat "$block")"
  fi
done
[ "$shown_main" = "$(sed -n '/^int main/,$p' "$example")" ] ||
  fail "docs/library.md does not show the main of examples/compress.c as it is"

# The README's example, called on each GIF by a main of the test's, writes the
# program's bytes, and tells a bad input by the library's message.
c_blocks "$source_dir/README.md" "$work/readme"
[ -f "$work/readme/block1.c" ] && [ ! -e "$work/readme/block2.c" ] || fail "expected one C block in the README"
cat >"$work/readme/driver.c" <<'DRIVER'
#include <stdio.h>
#include <stdlib.h>
int write_qnd(const void *gif, size_t size, FILE *out);
int main(int argc, char **argv) {
  if (argc != 3) return 2;
  FILE *in = fopen(argv[1], "rb");
  static unsigned char gif[1 << 24];
  size_t size = in ? fread(gif, 1, sizeof gif, in) : 0;
  FILE *out = fopen(argv[2], "wb");
  int result = in && out ? write_qnd(gif, size, out) : -1;
  if (in) fclose(in);
  if (out && fclose(out) != 0) result = -1;
  if (result != 0) remove(argv[2]);
  return result == 0 ? 0 : 1;
}
DRIVER
printf '#include <stdio.h>\n' | cat - "$work/readme/block1.c" >"$work/readme/example.c"
"$cc" -Wall -Wextra -Werror "${flag_list[@]}" "$work/readme/example.c" "$work/readme/driver.c" "${pc_flags[@]}" \
  -o "$work/readme_example" || fail "the README's C example does not build"
LD_LIBRARY_PATH=$prefix/lib same_as_program "the README's example" "$work/readme_example"
LD_LIBRARY_PATH=$prefix/lib "$work/readme_example" "$work/text.gif" "$work/out.qnd" 2>"$work/error.txt" &&
  fail "the README's example succeeded on a text file"
grep -qxF "invalid header (QUENDRIL_UNKNOWN_FORMAT)" "$work/error.txt" ||
  fail "the README's example said on a text file: $(cat "$work/error.txt")"
echo "examples/compress.c builds against the installed library and writes the program's bytes (${#gifs[@]} GIFs)"
