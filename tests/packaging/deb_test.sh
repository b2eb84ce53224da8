#!/usr/bin/env bash
# cpack -G DEB builds the three packages of the usual split: quendril (the program and
# its page), libquendril1 (the shared library) and libquendril-dev (what building against
# it needs): their control fields, and contents that are exactly those files, installed
# under /usr, the pages compressed with gzip -9n.
#   deb_test.sh <cpack> <dpkg-deb or empty> <build dir> <project version> <source dir>
set -u
cpack=$1 dpkg_deb=$2 build=$3 version=$4 source_dir=$5

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "$dpkg_deb" ] || { echo "dpkg-deb is not installed (apt-get install dpkg-dev); skipping"; exit 77; }

out=$(mktemp -d "${TMPDIR:-/tmp}/quendril-deb-XXXXXX") || fail "no temporary directory"
trap 'rm -rf "$out"' EXIT

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; fail "cpack -G DEB failed"; }
shopt -s nullglob
debs=("$out"/*.deb)
[ "${#debs[@]}" -eq 3 ] || fail "expected three .deb files in $out, found ${#debs[@]}"
arch=$("$dpkg_deb" -f "${debs[0]}" Architecture)
if command -v dpkg >/dev/null 2>&1; then
  [ "$arch" = "$(dpkg --print-architecture)" ] || fail "Architecture $arch, dpkg says $(dpkg --print-architecture)"
fi

# check_package <name> <section> <regular files and links, one "mode owner path" a line>
check_package() {
  local name=$1 section=$2 expected=$3 deb=$out/${1}_${version}_${arch}.deb listing files
  [ -f "$deb" ] || fail "no package file $(basename "$deb") among: $(cd "$out" && echo *.deb)"
  field() { "$dpkg_deb" -f "$deb" "$1"; }
  [ "$(field Package)" = "$name" ] || fail "$name: Package is \"$(field Package)\""
  [ "$(field Version)" = "$version" ] || fail "$name: Version is \"$(field Version)\", expected $version"
  [ "$(field Architecture)" = "$arch" ] || fail "$name: Architecture is \"$(field Architecture)\""
  [ "$(field Section)" = "$section" ] || fail "$name: Section is \"$(field Section)\", expected $section"
  [[ "$(field Maintainer)" =~ ^QUENDRIL\ developers\ \<[^@\ ]+@[^@\ ]+\>$ ]] ||
    fail "$name: Maintainer is \"$(field Maintainer)\", expected the project's name and address"
  [ "$(field Description | wc -l)" -ge 3 ] || fail "$name: no extended description"
  # Regular files and links (the listing also holds the directories leading to them).
  listing=$("$dpkg_deb" --contents "$deb") || fail "$name: dpkg-deb --contents failed"
  echo "$listing"
  files=$(awk '$1 !~ /^d/ {$3 = $4 = $5 = ""; print}' <<<"$listing" | tr -s ' ' | LC_ALL=C sort -k3)
  [ "$files" = "$expected" ] || fail "$name: package files differ; got:
$files"
  "$dpkg_deb" -x "$deb" "$out/root" || fail "$name: dpkg-deb -x failed"
}

check_package quendril utils '-rwxr-xr-x root/root ./usr/bin/quendril
-rw-r--r-- root/root ./usr/share/doc/quendril/copyright
-rw-r--r-- root/root ./usr/share/man/man1/quendril.1.gz'
check_package libquendril1 libs 'lrwxrwxrwx root/root ./usr/lib/libquendril.so.1 -> libquendril.so.1.2.0
-rw-r--r-- root/root ./usr/lib/libquendril.so.1.2.0
-rw-r--r-- root/root ./usr/share/doc/libquendril1/copyright'
# The targets file of the build type at hand (quendrilTargets-relwithdebinfo.cmake, ...).
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
check_package libquendril-dev libdevel "$(LC_ALL=C sort -k3 <<EXPECTED
-rw-r--r-- root/root ./usr/include/quendril.h
-rw-r--r-- root/root ./usr/lib/cmake/quendril/quendrilConfig.cmake
-rw-r--r-- root/root ./usr/lib/cmake/quendril/quendrilConfigVersion.cmake
-rw-r--r-- root/root ./usr/lib/cmake/quendril/quendrilTargets-$build_type.cmake
-rw-r--r-- root/root ./usr/lib/cmake/quendril/quendrilTargets.cmake
-rw-r--r-- root/root ./usr/lib/libquendril.a
lrwxrwxrwx root/root ./usr/lib/libquendril.so -> libquendril.so.1
-rw-r--r-- root/root ./usr/lib/pkgconfig/quendril.pc
-rw-r--r-- root/root ./usr/share/doc/libquendril-dev/copyright
-rw-r--r-- root/root ./usr/share/man/man3/quendril.3.gz
EXPECTED
)"

# The relations: the development files need the library of the same version; the
# library tells dpkg-shlibdeps how to depend on it and runs ldconfig.
dev=$out/libquendril-dev_${version}_${arch}.deb lib=$out/libquendril1_${version}_${arch}.deb
[ "$("$dpkg_deb" -f "$dev" Depends)" = "libquendril1 (= $version)" ] ||
  fail "libquendril-dev: Depends is \"$("$dpkg_deb" -f "$dev" Depends)\""
"$dpkg_deb" -e "$lib" "$out/control" || fail "libquendril1: dpkg-deb -e failed"
[ "$(cat "$out/control/shlibs" 2>/dev/null)" = "libquendril 1 libquendril1 (>= $version)" ] ||
  fail "libquendril1: shlibs is \"$(cat "$out/control/shlibs" 2>/dev/null)\""
grep -qw ldconfig "$out/control/postinst" 2>/dev/null || fail "libquendril1: postinst runs no ldconfig"

# Each package's copyright file names the MIT (Expat) licence and holds the
# text of LICENSE, one space in, a lone "." for a blank line.
licence=$(sed 's/^$/./; s/^/ /' "$source_dir/LICENSE")
for package in quendril libquendril1 libquendril-dev; do
  copyright=$out/root/usr/share/doc/$package/copyright
  grep -qx 'License: Expat' "$copyright" || fail "$package: the copyright file names no Expat licence"
  [ "$(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2)" = "$licence" ] ||
    fail "$package: the copyright file does not hold the text of LICENSE"
done

# The pages are the project's pages; gzip -n leaves no name and no time stamp in the header.
for page in man1/quendril.1 man3/quendril.3; do
  gz=$out/root/usr/share/man/$page.gz
  gzip -dc "$gz" | cmp -s - "$source_dir/man/${page#*/}" || fail "the packaged $page is not man/${page#*/}"
  read -r flags mtime < <(od -An -tu1 -j3 -N5 "$gz" | awk '{print $1, $2 + $3 + $4 + $5}')
  [ $((flags & 8)) -eq 0 ] && [ "$mtime" -eq 0 ] || fail "the packaged $page was not compressed with gzip -n"
done

# The development files find /usr, and the stripped library still exports its interface.
grep -qxF 'prefix=${pcfiledir}/../..' "$out/root/usr/lib/pkgconfig/quendril.pc" ||
  fail "the packaged quendril.pc does not find /usr from its own place"
cmp -s "$source_dir/include/quendril.h" "$out/root/usr/include/quendril.h" || fail "the packaged quendril.h differs"
nm -D --defined-only "$out/root/usr/lib/libquendril.so.1.2.0" | grep -qw quendril_compress ||
  fail "the packaged libquendril.so.1.2.0 does not export quendril_compress"
nm --defined-only "$out/root/usr/lib/libquendril.a" 2>/dev/null | grep -qw quendril_compress ||
  fail "the packaged libquendril.a does not define quendril_compress"

# The packaged program runs.
help=$("$out/root/usr/bin/quendril" -H </dev/null)
status=$?
[ "$status" -eq 1 ] || fail "packaged quendril -H exited with $status, expected 1"
grep -qxF 'The full QUENDRIL command line is as follows:' <<<"$help" || fail "packaged program shows no help page 2"
echo "Debian packages OK: $(cd "$out" && echo *.deb)"
