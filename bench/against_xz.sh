#!/usr/bin/env bash
# The program against `xz -9e` and `xz -d`, one process per file, as the
# rows of bench/README.md's table: on a folder of GIFs (the shared corpus
# beside the checkout by default) and on its files above 100 KB, each round
# measuring this build and then, with --before, another, so that a change in
# the machine's speed falls on both alike. Every row is bench/run_bench.py's
# fastest of --repeat runs per mode (3 by default), and the load average is
# printed beside every round.
#
#   bench/against_xz.sh [folder of GIFs] [--rounds N] [--repeat R] [--quendril PATH] [--before PATH]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
folder=$source_dir/../shared/corpus/valid
rounds=2
repeat=3
quendril=$source_dir/build/release/quendril
before=""
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --quendril) quendril=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    *) folder=$1; shift ;;
  esac
done
larger=$(mktemp -d)
trap 'rm -rf "$larger"' EXIT
find "$folder" -maxdepth 1 -iname '*.gif' -size +100k -exec cp {} "$larger"/ \;
echo "| round | files | build | compress, wall s | xz -9e, wall s | xz -9e / compress | -D, wall s | xz -d, wall s | -D / xz -d |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|"
for round in $(seq "$rounds"); do
  for files in all larger; do
    where=$folder
    [ $files = larger ] && where=$larger
    for build in after before; do
      program=$quendril
      if [ $build = before ]; then
        [ -n "$before" ] || continue
        program=$before
      fi
      python3 "$source_dir/bench/run_bench.py" "$where" --quendril "$program" --repeat "$repeat" \
        --row "$round | $files | $build"
    done
  done
  echo "(load after round $round: $(cut -d' ' -f1-3 /proc/loadavg))"
done
