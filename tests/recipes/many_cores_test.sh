#!/usr/bin/env bash
# The README's commands for many files on many cores, run as they stand
# there: each fenced block of "Many files, many cores" (up to the next
# section) on a copy of the corpus in pics/, with the program on the PATH.
# Each must convert every GIF, log one line per file, and give the very
# files and log that the others give.
#
#   many_cores_test.sh <quendril> <README.md> <corpus dir>
set -euo pipefail
quendril=$1 readme=$2 corpus=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -d "$corpus/valid" ] || { echo "GIF corpus not found at $corpus"; exit 77; }
bin=$(mktemp -d)
trap 'rm -rf "$bin" "${runs[@]}"' EXIT
ln -s "$(realpath "$quendril")" "$bin/quendril"
export PATH=$bin:$PATH

blocks=()
awk -v dir="$bin" '/^## Many files, many cores/ {on = 1; next} /^#+ / {on = 0}
     on && /^```/ {if (inside) close(file); else file = dir "/block" ++count; inside = !inside; next}
     on && inside {print > file}' "$readme"
for file in "$bin"/block*; do [ -e "$file" ] && blocks+=("$(cat "$file")"); done
[ "${#blocks[@]}" -ge 3 ] || fail "expected three commands in the README's many-cores section, found ${#blocks[@]}"

runs=()
gifs=$(ls "$corpus"/valid/*.gif | wc -l)
for i in "${!blocks[@]}"; do
  run=$(mktemp -d)
  runs+=("$run")
  mkdir "$run/pics"
  cp "$corpus"/valid/*.gif "$run/pics/"
  (cd "$run" && bash -c "${blocks[$i]}" >console.txt) || true
  made=$(ls "$run"/pics/*.qnd | wc -l)
  [ "$made" -eq "$gifs" ] || fail "block $i made $made .qnd files of $gifs: ${blocks[$i]}"
  lines=$(grep -c '^file ' "$run/run.log")
  [ "$lines" -eq "$gifs" ] || fail "block $i logged $lines files of $gifs"
  if [ "$i" -gt 0 ]; then
    for qnd in "$run"/pics/*.qnd; do cmp -s "$qnd" "${runs[0]}/pics/$(basename "$qnd")" || fail "block $i: $qnd differs"; done
  fi
done
# The first and last blocks name the files by the shell's glob, in one order:
# their logs are the same line for line.
cmp -s "${runs[0]}/run.log" "${runs[${#runs[@]}-1]}/run.log" || fail "the logs of one run and of one file at a time differ"
echo "the README's many-cores commands converted $gifs files each, alike"
