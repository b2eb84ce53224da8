#!/usr/bin/env bash
# One quendril run over many files at several worker counts, beside xargs -P
# with one process per file and (optionally) another build of the program:
# ten copies of a folder of GIFs (600 files for the shared corpus) in one
# directory, compressed by
#
#   QUENDRIL_THREADS=N quendril *.gif               for N = 1, 2, 4, 8 and all
#   ls *.gif | xargs -P "$(nproc)" -n 1 quendril    one process per file
#
# The commands take turns within each round (every .qnd removed before each
# run), so that other work on a shared machine falls on all of them alike;
# the table gives the median and the fastest wall time over the rounds, each
# with its speed-up over QUENDRIL_THREADS=1 (on a busy machine the fastest
# round is the one least disturbed), and the peak resident memory
# (/usr/bin/time).
#
#   bench/batch_bench.sh [folder of GIFs] [--rounds N] [--quendril PATH] [--before PATH] [-D]
#
# With -D the same for restoring: the copies are compressed once first, and
# every command restores their .qnd files (`quendril -D`), every .gif removed
# before each run.
#
# The folder defaults to the shared corpus beside the checkout, the program
# to build/release/quendril, N to 5; --before adds another build (the
# program before this change, say) at one worker and at all to every round.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/bench/timings.sh"
folder=$source_dir/../shared/corpus/valid
rounds=5
quendril=$source_dir/build/release/quendril
before=""
restore=""
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --quendril) quendril=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    -D) restore=-D; shift ;;
    *) folder=$1; shift ;;
  esac
done
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for copy in 0 1 2 3 4 5 6 7 8 9; do
  for gif in "$folder"/*.gif; do cp "$gif" "$work/c$copy-$(basename "$gif")"; done
done
files=$(ls "$work"/*.gif | wc -l)
megabytes=$(du -sm "$work" | cut -f1)
inputs=gif
outputs=qnd
if [ -n "$restore" ]; then
  (cd "$work" && "$quendril" -R ./*.gif >/dev/null || true)
  inputs=qnd
  outputs=gif
fi

labels=("QUENDRIL_THREADS=1" "QUENDRIL_THREADS=2" "QUENDRIL_THREADS=4" "QUENDRIL_THREADS=8"
        "QUENDRIL_THREADS=0 ($cores)" "xargs -P $cores -n 1")
commands=("env QUENDRIL_THREADS=1 $quendril" "env QUENDRIL_THREADS=2 $quendril" "env QUENDRIL_THREADS=4 $quendril"
          "env QUENDRIL_THREADS=8 $quendril" "env QUENDRIL_THREADS=0 $quendril" "xargs")
if [ -n "$before" ]; then
  labels+=("before, QUENDRIL_THREADS=1" "before, QUENDRIL_THREADS=0")
  commands+=("env QUENDRIL_THREADS=1 $before" "env QUENDRIL_THREADS=0 $before")
fi

declare -A times memory
for ((round = 0; round < rounds; ++round)); do
  for i in "${!commands[@]}"; do
    rm -f "$work"/*."$outputs"
    start=$(date +%s.%N)
    if [ "${commands[$i]}" = xargs ]; then
      (cd "$work" && ls ./*."$inputs" | /usr/bin/time -f %M -o "$work/.mem" xargs -P "$cores" -n 1 "$quendril" $restore >/dev/null || true)
    else
      (cd "$work" && /usr/bin/time -f %M -o "$work/.mem" ${commands[$i]} $restore ./*."$inputs" >/dev/null || true)
    fi
    end=$(date +%s.%N)
    times[$i]+="$(echo "$end - $start" | bc) "
    memory[$i]=$(tail -1 "$work/.mem")
  done
done

base=$(echo "${times[0]}" | median)
base_fastest=$(echo "${times[0]}" | fastest)
echo "$files files, $megabytes MB of GIF, ${restore:-compress}, $cores processors, $rounds interleaved rounds, load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
printf '| %-28s | %8s | %8s | %8s | %8s | %8s | %10s |\n' run "median s" "files/s" speed-up "fastest s" speed-up "peak RSS"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' "------------------------------" "---------:" "---------:" "---------:" "---------:" "---------:" "-----------:"
for i in "${!commands[@]}"; do
  t=$(echo "${times[$i]}" | median)
  f=$(echo "${times[$i]}" | fastest)
  printf '| %-28s | %8.3f | %8.0f | %7.2fx | %8.3f | %7.2fx | %7d KB |\n' "${labels[$i]}" "$t" "$(echo "$files / $t" | bc -l)" \
    "$(echo "$base / $t" | bc -l)" "$f" "$(echo "$base_fastest / $f" | bc -l)" "${memory[$i]}"
done
