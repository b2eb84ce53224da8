#!/usr/bin/env bash
# Throughput of the README's many-files recipes on a folder of GIFs, and on
# ten copies of it: one process at a time, xargs -P with one process per
# core, GNU parallel on this machine, and GNU parallel over ssh to two hosts
# that are this machine (host1 and host2: a private sshd on 127.0.0.1 with a
# key made for the run, as the recipe test sets them up), alone and with this
# machine (":") as the README's recipe has it. hyperfine times each command,
# every .qnd file removed before each run; the table gives the median wall
# time (and the fastest run's, which shows what other work on the machine
# took), files per second and MB of GIF per second at the median, the
# speed-up over one process at a time, and the jobs that failed in all runs
# (from parallel's job logs; xargs keeps none).
#
#   bench/many_files.sh [folder of GIFs] [--runs N] [--quendril PATH]
#
# The folder defaults to the shared corpus beside the checkout, the program
# to build/release/quendril, N to 5. Needs hyperfine, GNU parallel, rsync,
# openssh-server and openssh-client (apt-get install hyperfine parallel rsync
# openssh-server openssh-client); sshd is started as the recipe test starts
# it, so as root, or as a user with a login shell.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
folder=$source_dir/../shared/corpus/valid
runs=5
quendril=$source_dir/build/release/quendril
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --quendril) quendril=$2; shift 2 ;;
    *) folder=$1; shift ;;
  esac
done
for tool in hyperfine parallel rsync ssh ssh-keygen python3; do
  command -v "$tool" >/dev/null || { echo "many_files.sh: $tool is not installed" >&2; exit 1; }
done
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || { echo "many_files.sh: sshd is not installed (apt-get install openssh-server)" >&2; exit 1; }
[ -x "$quendril" ] || { echo "many_files.sh: no program at $quendril" >&2; exit 1; }

. "$source_dir/tests/recipes/loopback_hosts.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quendril-many-files-XXXXXX")
trap 'loopback_hosts_stop; rm -rf "$tmp"' EXIT
mkdir "$tmp/bin" "$tmp/local" "$tmp/one" "$tmp/ten"
ln -s "$(readlink -f "$quendril")" "$tmp/bin/quendril"
cp "$folder"/*.gif "$tmp/one/"
for copy in $(seq 10); do
  mkdir "$tmp/ten/copy$copy"
  cp "$tmp/one/"*.gif "$tmp/ten/copy$copy/"
done
loopback_hosts_start "$tmp" "$sshd" "$tmp/bin"

# The hosts' private ssh_config, and parallel's state in a home of the run's.
export PATH="$tmp/bin:$PATH" HOME=$tmp/local PARALLEL_SSH="ssh -F $LOOPBACK_SSH_CONFIG"
cores=$(nproc)
find_gifs="find . -name '*.gif' -print0"
ssh_recipe="RSYNC_OLD_ARGS=1 parallel -0 --transferfile {} --return {.}.qnd --cleanup --joblog jobs.tsv"
names=(
  "one process at a time"
  "xargs -P $cores"
  "GNU parallel, this machine"
  "GNU parallel, 8/host1,8/host2 over ssh"
  "GNU parallel, 8/host1,8/host2,: over ssh"
)
commands=(
  "$find_gifs | xargs -0 -n 1 quendril >/dev/null"
  "$find_gifs | xargs -0 -P $cores -n 1 quendril >/dev/null"
  "$find_gifs | parallel -0 --joblog jobs.tsv quendril {} >report.txt"
  "$find_gifs | $ssh_recipe --sshlogin 8/host1,8/host2 quendril {} >report.txt"
  "$find_gifs | $ssh_recipe --sshlogin 8/host1,8/host2,: quendril {} >report.txt"
)

echo "load average before the runs: $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo "| files | run | wall time (fastest) | files/s | MB/s | speed-up | failed jobs |"
echo "|---|---|---:|---:|---:|---:|---:|"
for set in one ten; do
  files=$(find "$tmp/$set" -name '*.gif' | wc -l)
  bytes=$(find "$tmp/$set" -name '*.gif' -printf '%s\n' | awk '{ s += $1 } END { print s }')
  serial=
  for i in "${!commands[@]}"; do
    json=$tmp/$set-$i.json
    # A failed job is counted, and its errors shown, rather than ending the
    # benchmark: each run's job log and errors are kept.
    keep_log="if [ -f '$tmp/$set/jobs.tsv' ]; then cat '$tmp/$set/jobs.tsv' >>'$tmp/all-jobs.tsv'; fi"
    : >"$tmp/all-jobs.tsv"
    : >"$tmp/errors.txt"
    hyperfine --runs "$runs" --style none --export-json "$json" --ignore-failure \
      --prepare "$keep_log; find '$tmp/$set' -name '*.qnd' -delete; rm -f '$tmp/$set/jobs.tsv' '$tmp/$set/report.txt'" \
      "cd '$tmp/$set' && ${commands[$i]} 2>>'$tmp/errors.txt'" >/dev/null
    sh -c "$keep_log"
    failed=$(awk -F '\t' '$1 != "Seq" && ($7 != 0 || $8 != 0)' "$tmp/all-jobs.tsv" | wc -l)
    if [ -s "$tmp/errors.txt" ]; then
      echo "many_files.sh: ${names[$i]} on $files files wrote errors:" >&2
      head -n 20 "$tmp/errors.txt" >&2
    fi
    made=$(find "$tmp/$set" -name '*.qnd' | wc -l)
    [ "$made" -eq "$files" ] || echo "many_files.sh: ${names[$i]}'s last run made $made of $files .qnd files" >&2
    read -r median fastest < <(python3 -c 'import json, sys
result = json.load(open(sys.argv[1]))["results"][0]
print(result["median"], result["min"])' "$json")
    serial=${serial:-$median}
    awk -v set="$files files, $(awk -v b="$bytes" 'BEGIN { printf "%.1f MB", b / 1e6 }')" -v name="${names[$i]}" \
        -v t="$median" -v f="$fastest" -v n="$files" -v b="$bytes" -v s="$serial" \
        -v failed="$failed" \
      'BEGIN { printf "| %s | %s | %.2f s (%.2f s) | %.0f | %.1f | %.1f | %d |\n", set, name, t, f, n / t, b / 1e6 / t, s / t, failed }'
  done
done
echo "load average after the runs: $(cut -d ' ' -f 1-3 /proc/loadavg)"
