#!/usr/bin/env bash
# The manual pages render without a single groff or man warning. What quendril(1) says
# about the options agrees with the program: every spelling of the option table is
# listed, grouped with the spellings that do the same, and each one behaves as its group
# says. quendril(3) names and describes every call of quendril.h and every status, and
# its example is examples/compress.c word for word.
#   man_page_test.sh <source dir> <quendril binary> <groff or empty>
set -u
source_dir=$1 bin=$2 groff=$3
page=$source_dir/man/quendril.1
library_page=$source_dir/man/quendril.3
sample=$source_dir/samples/rings.gif

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "$groff" ] || { echo "groff is not installed (apt-get install groff-base); skipping"; exit 77; }

# 1. No warnings at all (-ww turns every warning category on), from groff and from man.
for p in "$page" "$library_page"; do
  [ -f "$p" ] || fail "no manual page at $p"
  warnings=$("$groff" -man -Tutf8 -ww -z "$p" 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 0 ] && [ -z "$warnings" ] || fail "groff reports on $p (status $status):
$warnings"
  if command -v man >/dev/null 2>&1; then
    warnings=$(MANWIDTH=80 man --warnings -l "$p" 2>&1 >/dev/null)
    status=$?
    [ "$status" -eq 0 ] && [ -z "$warnings" ] || fail "man --warnings -l $p reports (status $status):
$warnings"
  fi
done

# Plain text, one paragraph per line, for the checks below.
text=$("$groff" -man -Tascii -P-cbu -rLL=400n "$page" 2>/dev/null) || fail "groff cannot render $page"

# 2. The option table of the program: spelling -> what it does.
declare -A kind=()
for s in -usage -help /help -HELP /HELP -h /h -H /H '-?' '/?'; do kind[$s]=help; done
for s in -1.1 /1.1; do kind[$s]=v11; done
for s in -d /d -D /D; do kind[$s]=decompress; done
for s in -c1.1 /c1.1 -C1.1 /C1.1; do kind[$s]=to_v11; done
for s in -c2.0 /c2.0 -C2.0 /C2.0; do kind[$s]=to_v20; done
for s in -log /log -LOG /LOG; do kind[$s]=log; done
for s in -r /r -R /R; do kind[$s]=remove; done

# The tag lines of the OPTIONS section, such as "-D, -d, /D, /d" or "-LOG logfile, -log logfile".
options_section=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text")
mapfile -t tags < <(grep -E '^ {7}[-/]' <<<"$options_section" | sed 's/^ *//')
[ "${#tags[@]}" -eq 7 ] || fail "expected 7 option entries in OPTIONS, found ${#tags[@]}:
$(printf '%s\n' "${tags[@]}")"

declare -A documented=()
for tag in "${tags[@]}"; do
  group=""
  IFS=',' read -ra items <<<"$tag"
  for item in "${items[@]}"; do
    read -r spelling _ <<<"$item"
    [ -n "${kind[$spelling]+x}" ] || fail "the page lists \"$spelling\", which is no option of the program"
    [ -z "${documented[$spelling]+x}" ] || fail "the page lists \"$spelling\" twice"
    documented[$spelling]=1
    [ -z "$group" ] && group=${kind[$spelling]}
    [ "${kind[$spelling]}" = "$group" ] || fail "\"$spelling\" is listed with options that do something else: $tag"
  done
done
for spelling in "${!kind[@]}"; do
  [ -n "${documented[$spelling]+x}" ] || fail "option \"$spelling\" is missing from the page"
done

# 3. Each spelling does what its group is documented to do. Probes run in a fresh
#    directory on a file that does not exist (x), except -R, which needs a real GIF.
work=$(mktemp -d "${TMPDIR:-/tmp}/quendril-man-XXXXXX") || fail "no temporary directory"
trap 'rm -rf "$work"' EXIT
declare -A mode_lines_seen=()

run_in() {  # run_in <dir> <args...>: sets out and status
  out=$(cd "$1" && shift && "$bin" "$@" </dev/null)
  status=$?
}
expect_line() {  # expect_line <what> <exact line>
  grep -qxF -- "$2" <<<"$out" || fail "$1: no line \"$2\" in the output:
$out"
}
probe() {  # probe <spelling>
  local s=$1 dir
  dir=$(mktemp -d "$work/probe-XXXXXX")
  case ${kind[$s]} in
    help)
      run_in "$dir" "$s" x
      [ "$status" -eq 1 ] || fail "$s x: status $status, expected 1"
      expect_line "$s x" 'The full QUENDRIL command line is as follows:'
      ! grep -q '^file ' <<<"$out" || fail "$s x: a file was processed after the help" ;;
    v11|decompress|to_v11|to_v20)
      local mode name
      case ${kind[$s]} in
        v11) mode='Compressing GIF files to version 1.1 format.' name=x.gif ;;
        decompress) mode='Decompressing QND files.' name=x.qnd ;;
        to_v11) mode='Converting QND files to version 1.1 format.' name=x.qnd ;;
        to_v20) mode='Converting QND files to version 2.0 format.' name=x.qnd ;;
      esac
      run_in "$dir" "$s" x
      [ "$status" -eq 1 ] || fail "$s x (no such file): status $status, expected 1"
      expect_line "$s x" "$mode"
      expect_line "$s x" "file $name:"
      mode_lines_seen[$mode]=1 ;;
    log)
      run_in "$dir" "$s" run.log x
      expect_line "$s run.log x" 'Compressing GIF files to version 2.0 format.'
      mode_lines_seen['Compressing GIF files to version 2.0 format.']=1
      grep -qxF 'file x.gif: failed - unable to open file' "$dir/run.log" 2>/dev/null ||
        fail "$s run.log x: run.log lacks the file's line" ;;
    remove)
      cp "$sample" "$dir/x.gif" || fail "cannot copy $sample"
      run_in "$dir" "$s" x
      [ "$status" -eq 0 ] || fail "$s x: status $status, expected 0; output:
$out"
      [ -f "$dir/x.qnd" ] && [ ! -e "$dir/x.gif" ] || fail "$s x: x.gif not replaced by x.qnd" ;;
  esac
}
for spelling in "${!kind[@]}"; do probe "$spelling"; done

# 4. The mode lines the program printed are quoted in the page, word for word.
for mode in "${!mode_lines_seen[@]}"; do
  grep -qxF -- "$mode" < <(sed 's/^ *//' <<<"$text") || fail "the page does not quote the mode line \"$mode\""
done

# 5. The arguments the page names as file names, not options, are file names.
for arg in -Help --help -Log /usage; do
  grep -qF -- "$arg" <<<"$text" || fail "the page no longer names $arg"
  run_in "$work" "$arg"
  [ "$status" -eq 1 ] || fail "$arg: status $status, expected 1 (a missing file)"
  expect_line "$arg" "file $arg.gif:"
done

# 6. Every option on the program's own help page is described in the page.
run_in "$work" -H
mapfile -t help_options < <(grep -E '^    [-/][^ ]' <<<"$out" | awk '{print $1}')
[ "${#help_options[@]}" -ge 6 ] || fail "help page 2 lists only ${#help_options[@]} options"
for option in "${help_options[@]}"; do
  [ -n "${documented[$option]+x}" ] || fail "the help names $option, the page does not"
done

# 7. The library's page against the header: every exported call is named in NAME,
#    declared in SYNOPSIS and described in DESCRIPTION; RETURN VALUE lists exactly the
#    failure statuses of quendril_status.
header=$source_dir/include/quendril.h
library_text=$("$groff" -man -Tascii -P-cbu -rLL=400n "$library_page" 2>/dev/null) ||
  fail "groff cannot render $library_page"
section() {  # section <title>: the rendered section of the library's page
  sed -n "/^$1\$/,/^[A-Z]/p" <<<"$library_text" | sed '1d;$d'
}
mapfile -t calls < <(grep '^QUENDRIL_API' "$header" | grep -oE '\bquendril_[a-z0-9_]+\(' | tr -d '(')
[ "${#calls[@]}" -ge 15 ] || fail "found only ${#calls[@]} calls in $header"
name_section=$(section NAME | tr -d '\n ')
synopsis=$(section SYNOPSIS)
description=$(section DESCRIPTION)
for call in "${calls[@]}"; do
  grep -qE "(^|,)$call(,|-)" <<<"$name_section" || fail "quendril(3) does not name $call in NAME"
  grep -qE "[ *]$call\(" <<<"$synopsis" || fail "quendril(3) does not declare $call in SYNOPSIS"
  grep -qw -- "$call" <<<"$description" || fail "quendril(3) does not describe $call"
done
failures=$(sed -n '/^typedef enum quendril_status/,/} quendril_status;/p' "$header" |
  grep -oE '^ +QUENDRIL_[A-Z_]+ = [0-9]+' | awk '$1 != "QUENDRIL_OK" {print $1}')
[ -n "$failures" ] || fail "no statuses found in $header"
listed=$(section 'RETURN VALUE' | grep -E '^ {7}QUENDRIL_[A-Z_]+$' | sed 's/^ *//')
[ "$listed" = "$failures" ] || fail "RETURN VALUE lists
$listed
where quendril.h has
$failures"

# 8. The example is the program in the source tree, line for line.
example=$(section EXAMPLE | sed -n '/^ *\/\* compress IN.gif OUT.qnd/,$p' | sed 's/^       //')
[ -n "$example" ] || fail "quendril(3) shows no example program"
diff <(cat "$source_dir/examples/compress.c") <(printf '%s\n' "$example") >&2 ||
  fail "the example of quendril(3) is not examples/compress.c"
echo "manual pages render cleanly; quendril(1) agrees with the program's options, quendril(3) with quendril.h"
