#!/usr/bin/env bash
# What the machine itself gives many cores: one copy of a folder of GIFs
# converted by one process with one worker, alone, against as many such
# processes as there are processors, each over its own copy, all at once.
# No work is shared between them (no lock, no order, no common file), so
# the speed-up they reach,
#
#   ceiling = processes x (time alone) / (time all at once)
#
# is the most any one run over the same work can reach here: what is lost
# below it is the machine's (shared caches and memory, the clock under a
# full load, a virtual machine's neighbours), not the program's. Compare it
# with the many-worker row of bench/batch_bench.sh.
#
#   bench/machine_ceiling.sh [folder of GIFs] [--rounds N] [--quendril PATH] [-D]
#
# With -D the same for restoring (the copies are compressed once first).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/bench/timings.sh"
folder=$source_dir/../shared/corpus/valid
rounds=5
quendril=$source_dir/build/release/quendril
restore=""
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --quendril) quendril=$2; shift 2 ;;
    -D) restore=-D; shift ;;
    *) folder=$1; shift ;;
  esac
done
processes=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inputs=gif
outputs=qnd
[ -n "$restore" ] && inputs=qnd && outputs=gif
for ((p = 1; p <= processes; ++p)); do
  mkdir "$work/$p"
  cp "$folder"/*.gif "$work/$p/"
  if [ -n "$restore" ]; then (cd "$work/$p" && "$quendril" -R ./*.gif >/dev/null || true); fi
done

run_copy() {  # one process, one worker, over copy $1
  rm -f "$work/$1"/*."$outputs"
  (cd "$work/$1" && QUENDRIL_THREADS=1 "$quendril" $restore ./*."$inputs" >/dev/null || true)
}
seconds_since() { echo "$(date +%s.%N) - $1" | bc; }

alone="" together=""
for ((round = 0; round < rounds; ++round)); do
  start=$(date +%s.%N)
  run_copy 1
  alone+="$(seconds_since "$start") "
  for ((p = 1; p <= processes; ++p)); do rm -f "$work/$p"/*."$outputs"; done
  start=$(date +%s.%N)
  for ((p = 1; p <= processes; ++p)); do run_copy "$p" & done
  wait
  together+="$(seconds_since "$start") "
done

a=$(echo "$alone" | median) t=$(echo "$together" | median)
af=$(echo "$alone" | fastest) tf=$(echo "$together" | fastest)
echo "$(ls "$work/1"/*."$inputs" | wc -l) files a copy, ${restore:-compress}, $processes processes, $rounds rounds, load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
printf '| %-24s | %8s | %9s |\n' run "median s" "fastest s"
printf '|%s|%s|%s|\n' "--------------------------" "---------:" "----------:"
printf '| %-24s | %8.3f | %9.3f |\n' "one copy alone" "$a" "$af"
printf '| %-24s | %8.3f | %9.3f |\n' "$processes copies at once" "$t" "$tf"
printf '| %-24s | %7.2fx | %8.2fx |\n' "ceiling" "$(echo "$processes * $a / $t" | bc -l)" "$(echo "$processes * $af / $tf" | bc -l)"
