#!/usr/bin/env bash
# quendril.pc is written at install time from its template; the installed
# file is -rw-r--r-- whatever the template's mode, as with the 0664 files of
# a release tarball unpacked under umask 002.
# Usage: pc_mode_test.sh <cmake> <source dir>
set -euo pipefail
cmake=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/src/lib/quendril.pc.in" "$work/quendril.pc.in"
chmod 0664 "$work/quendril.pc.in"
(umask 002 && "$cmake" -DQUENDRIL_PC_PREFIX="$work/prefix" -DQUENDRIL_PC_LIBDIR=lib -DQUENDRIL_PC_INCLUDEDIR=include \
  -DQUENDRIL_PC_VERSION=1.2.0 -DQUENDRIL_PC_TEMPLATE="$work/quendril.pc.in" \
  -P "$source_dir/cmake/install_pkg_config.cmake" >/dev/null)
mode=$(stat -c %A "$work/prefix/lib/pkgconfig/quendril.pc")
if [ "$mode" != "-rw-r--r--" ]; then
  echo "quendril.pc installed as $mode, not -rw-r--r--" >&2
  exit 1
fi
grep -qx "Version: 1.2.0" "$work/prefix/lib/pkgconfig/quendril.pc"
