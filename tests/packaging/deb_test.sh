#!/usr/bin/env bash
# cpack -G DEB builds the quendril package: its control fields, and contents that are
# exactly the program and its gzip -9n manual page, installed under /usr.
#   deb_test.sh <cpack> <dpkg-deb or empty> <build dir> <project version> <source manual page>
set -u
cpack=$1 dpkg_deb=$2 build=$3 version=$4 page=$5

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "$dpkg_deb" ] || { echo "dpkg-deb is not installed (apt-get install dpkg-dev); skipping"; exit 77; }

out=$(mktemp -d "${TMPDIR:-/tmp}/quendril-deb-XXXXXX") || fail "no temporary directory"
trap 'rm -rf "$out"' EXIT

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; fail "cpack -G DEB failed"; }
shopt -s nullglob
debs=("$out"/*.deb)
[ "${#debs[@]}" -eq 1 ] || fail "expected one .deb in $out, found ${#debs[@]}"
deb=${debs[0]}

field() { "$dpkg_deb" -f "$deb" "$1"; }
arch=$(field Architecture)
if command -v dpkg >/dev/null 2>&1; then
  [ "$arch" = "$(dpkg --print-architecture)" ] || fail "Architecture $arch, dpkg says $(dpkg --print-architecture)"
fi
[ "$(basename "$deb")" = "quendril_${version}_${arch}.deb" ] || fail "package file named $(basename "$deb")"
[ "$(field Package)" = quendril ] || fail "Package is \"$(field Package)\""
[ "$(field Version)" = "$version" ] || fail "Version is \"$(field Version)\", expected $version"
[ "$(field Section)" = utils ] || fail "Section is \"$(field Section)\""
[[ "$(field Maintainer)" =~ ^QUENDRIL\ developers\ \<[^@\ ]+@[^@\ ]+\>$ ]] ||
  fail "Maintainer is \"$(field Maintainer)\", expected the project's name and address"
[ -n "$(field Description | head -n 1)" ] || fail "no short description"

# Regular files only (the listing also holds the directories leading to them).
listing=$("$dpkg_deb" --contents "$deb") || fail "dpkg-deb --contents failed"
echo "$listing"
files=$(awk '$1 !~ /^d/ {print $1, $2, $NF}' <<<"$listing" | LC_ALL=C sort -k3)
expected='-rwxr-xr-x root/root ./usr/bin/quendril
-rw-r--r-- root/root ./usr/share/man/man1/quendril.1.gz'
[ "$files" = "$expected" ] || fail "package files differ; got:
$files"

# The page is the project's page; gzip -n leaves no name and no time stamp in the header.
"$dpkg_deb" -x "$deb" "$out/root" || fail "dpkg-deb -x failed"
gz=$out/root/usr/share/man/man1/quendril.1.gz
gzip -dc "$gz" | cmp -s - "$page" || fail "the packaged page is not $page"
read -r flags mtime < <(od -An -tu1 -j3 -N5 "$gz" | awk '{print $1, $2 + $3 + $4 + $5}')
[ $((flags & 8)) -eq 0 ] && [ "$mtime" -eq 0 ] || fail "the page was not compressed with gzip -n"

# The packaged program runs.
help=$("$out/root/usr/bin/quendril" -H </dev/null)
status=$?
[ "$status" -eq 1 ] || fail "packaged quendril -H exited with $status, expected 1"
grep -qxF 'The full QUENDRIL command line is as follows:' <<<"$help" || fail "packaged program shows no help page 2"
echo "Debian package OK: $(basename "$deb")"
