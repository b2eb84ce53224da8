#!/usr/bin/env bash
# The program needs the C library alone at run time: no C++ runtime library,
# whose loading would cost every one-file run start-up time and memory.
#   runtime_test.sh <program>
set -euo pipefail
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ "$needed" != "libc.so.6" ]; then
  echo "the program needs more than libc.so.6:" $needed >&2
  exit 1
fi
