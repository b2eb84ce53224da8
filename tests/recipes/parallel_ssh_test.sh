#!/usr/bin/env bash
# The README's GNU parallel --sshlogin recipe (shown alike in docs/many-machines.md),
# run as it stands there, on two
# ssh hosts that are this machine (host1 and host2: a private sshd on
# 127.0.0.1 with a key made for the test) and on this machine itself (":"),
# over a copy of the shared corpus under names that need quoting, with an
# upper-case extension and a damaged GIF. Every .qnd file comes back beside
# its GIF with exactly the bytes the program makes here, the job log holds
# each file once with its exit status, both hosts did work, the hosts keep no
# copy, and the user's own ~/.ssh and ~/.parallel are left as they were.
# Exits 77 (a skip) when a tool or the corpus is missing.
#   parallel_ssh_test.sh <quendril> <sshd or empty> <README.md> <corpus dir>
set -u
quendril=$1 sshd=$2 readme=$3 corpus=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "$*; skipping"; exit 77; }

[ -n "$sshd" ] && [ -x "$sshd" ] || skip "sshd is not installed (apt-get install openssh-server)"
for tool in ssh ssh-keygen parallel rsync perl; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is not installed (apt-get install openssh-client parallel rsync)"
done
[ -d "$corpus/valid" ] || skip "the shared GIF corpus is not in $corpus"

here=$(cd "$(dirname "$0")" && pwd)
. "$here/loopback_hosts.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quendril-parallel-ssh-XXXXXX") || fail "no temporary directory"
trap 'loopback_hosts_stop; rm -rf "$tmp"' EXIT

# What the run must leave alone: the user's ssh set-up and parallel's state.
real_home=$(getent passwd "$(id -u)" | cut -d: -f6)
home_state() {
  local name
  for name in .ssh .parallel; do
    if [ -e "$real_home/$name" ]; then
      find "$real_home/$name" -printf '%p %s %T@\n' | LC_ALL=C sort
    else
      echo "$name absent"
    fi
  done
}
home_before=$(home_state)

# The program as "quendril" on the PATH, here and on both hosts.
mkdir "$tmp/bin" "$tmp/local" || fail "cannot make $tmp/bin"
ln -s "$(readlink -f "$quendril")" "$tmp/bin/quendril" || fail "cannot link the program"

loopback_hosts_start "$tmp" "$sshd" "$tmp/bin" || fail "the loopback hosts did not start"
for host in host1 host2; do
  found=$(ssh -F "$LOOPBACK_SSH_CONFIG" "$host" command -v quendril </dev/null)
  [ "$found" = "$tmp/bin/quendril" ] || fail "$host finds quendril at \"$found\", not $tmp/bin/quendril"
done

# The files: the corpus with a space and a quote in every folder and file
# name, which each job must quote on the way to a host and back, one more with
# an upper-case extension, and a GIF cut short, which the program refuses.
pics=$tmp/work/pics
folder="$pics/a folder"
mkdir -p "$folder" || fail "cannot make $folder"
for gif in "$corpus"/valid/*.gif; do
  cp "$gif" "$folder/it's $(basename "$gif")" || fail "cannot copy $gif"
done
first=$(find "$corpus/valid" -name '*.gif' | LC_ALL=C sort | head -n 1)
cp "$first" "$folder/it's UPPER.GIF"
head -c 20 "$first" >"$pics/damaged.gif"
damaged=pics/damaged.gif
mkdir "$tmp/reference" && cp -R "$pics" "$tmp/reference/" || fail "cannot copy the files"
(cd "$tmp/reference" && find pics -iname '*.gif' -print0 | xargs -0 "$tmp/bin/quendril" >/dev/null 2>&1)
[ ! -e "$tmp/reference/${damaged%.gif}.qnd" ] || fail "the program made a .qnd file of the damaged GIF"
gifs=$(cd "$tmp/work" && find pics -iname '*.gif' | LC_ALL=C sort)
count=$(wc -l <<<"$gifs")

# The recipe: the one fenced block of the README that uses --sshlogin, shown
# the same in docs/many-machines.md.
sshlogin_blocks() {
  awk '/^```/ { if (inside) { if (block ~ /--sshlogin/) print block; block = ""; inside = 0 }
                else inside = 1; next }
       inside { block = block $0 "\n" }' "$1"
}
recipe=$(sshlogin_blocks "$readme")
[ -n "$recipe" ] || fail "no fenced block with --sshlogin in $readme"
[ "$(grep -c -e '--sshlogin' <<<"$recipe")" -eq 1 ] || fail "more than one --sshlogin recipe in $readme:
$recipe"
guide=$(dirname "$readme")/docs/many-machines.md
[ "$(sshlogin_blocks "$guide")" = "$recipe" ] || fail "$guide does not show the README's --sshlogin recipe as it is"

# Run it with the hosts' private ssh_config, as the README says for an ssh
# set-up of one's own, and parallel's state in a home of the test's.
(cd "$tmp/work" &&
  HOME=$tmp/local PATH="$tmp/bin:$PATH" PARALLEL_SSH="ssh -F $LOOPBACK_SSH_CONFIG" \
    bash -c "$recipe" </dev/null 2>"$tmp/recipe.err")
status=$?
# parallel exits with the number of jobs that failed: the damaged GIF alone.
[ "$status" -eq 1 ] || fail "the recipe exited with $status, expected 1; its errors:
$(cat "$tmp/recipe.err")
sshd's log:
$(tail -n 20 "$LOOPBACK_SSHD_LOG")"

cd "$tmp/work" || fail "no work folder"

# Each GIF has its .qnd file beside it, the bytes made here; the damaged one
# has none, and nothing else was left in the folder.
while IFS= read -r gif; do
  qnd=${gif%.*}.qnd
  if [ "$gif" = "$damaged" ]; then
    [ ! -e "$qnd" ] || fail "a .qnd file came back for the damaged GIF"
    continue
  fi
  [ -f "$qnd" ] || fail "$qnd did not come back"
  cmp -s "$qnd" "$tmp/reference/$qnd" || fail "$qnd differs from the program's output here"
done <<<"$gifs"
expected_files=$( (echo "$gifs"; grep -v -x -F "$damaged" <<<"$gifs" | sed 's/\.[^.]*$/.qnd/') | LC_ALL=C sort)
actual_files=$(find pics -type f | LC_ALL=C sort)
[ "$actual_files" = "$expected_files" ] || fail "the folder holds other files than the GIFs and their .qnd files:
$(diff <(echo "$expected_files") <(echo "$actual_files"))"

# The job log: a header and one line per file, each file once; every job
# exited with 0 but the damaged file's, and the remote jobs sent their input.
[ -f jobs.tsv ] || fail "no jobs.tsv"
[ "$(head -n 1 jobs.tsv | cut -f 2,7,9)" = "$(printf 'Host\tExitval\tCommand')" ] ||
  fail "jobs.tsv has an unexpected header: $(head -n 1 jobs.tsv)"
# parallel logs each command with its argument quoted for the shell.
quoted() {
  case $1 in
    *[!A-Za-z0-9_./+-]*) printf "'%s'\n" "${1//\'/\'\"\'\"\'}" ;;
    *) printf '%s\n' "$1" ;;
  esac
}
logged=$(tail -n +2 jobs.tsv | cut -f 9 | LC_ALL=C sort)
[ "$logged" = "$(while IFS= read -r gif; do echo "quendril $(quoted "$gif")"; done <<<"$gifs" | LC_ALL=C sort)" ] ||
  fail "jobs.tsv does not hold each file once:
$(cat jobs.tsv)"
bad=$(tail -n +2 jobs.tsv | awk -F '\t' -v damaged="quendril $damaged" \
  '($9 == damaged) != ($7 != 0 || $8 != 0) || ($2 != ":" && $5 <= 0)')
[ -z "$bad" ] || fail "jobs with an unexpected exit status, signal or no input sent:
$bad"
for host in host1 host2; do
  jobs=$(tail -n +2 jobs.tsv | awk -F '\t' -v host="$host" '$2 == host' | wc -l)
  [ "$jobs" -gt 0 ] || fail "$host ran no job:
$(cat jobs.tsv)"
  echo "$host ran $jobs of the $count jobs"
done

# The console reports came back whole: one "file" line for each file.
reported=$(grep '^file ' report.txt | sed 's/^file //; s/:$//' | LC_ALL=C sort)
[ "$reported" = "$gifs" ] || fail "report.txt does not report each file once:
$(diff <(echo "$gifs") <(echo "$reported"))"

# --cleanup removed every copy on the hosts, and their folders.
for host in host1 host2; do
  left=$(find "$tmp/$host" -mindepth 1)
  [ -z "$left" ] || fail "$host keeps:
$left"
done

[ "$(home_state)" = "$home_before" ] || fail "the run changed $real_home/.ssh or $real_home/.parallel"
echo "the README's --sshlogin recipe compressed $count files on host1, host2 and here"
