#!/usr/bin/env bash
# A caller's own names and libquendril.a: a C program that defines every
# global name the archive defines outside the interface (quendril_*) and
# outside the namespace quendril, both under the symbol name itself (a C++
# caller's function of that name and signature) and as a C function of the
# bare name, links against the archive and still converts with the
# library's own code: its bytes are the program's. While the archive lends
# internal names to the link, the program's definitions take their place (or
# clash with them) and this fails.
#   static_names_test.sh <nm> <c++filt> <cc> <libquendril.a> <include dir> <GIF> <program>
set -euo pipefail
nm=$1 cxxfilt=$2 cc=$3 archive=$4 include_dir=$5 gif=$6 program=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the program makes of the GIF, to compare the caller's bytes with.
cp "$gif" "$work/expected.gif"
(cd "$work" && "$program" expected.gif >/dev/null)
expected=$work/expected.qnd

# Strong definitions only: weak ones (inline functions, templates) give way.
mapfile -t symbols < <("$nm" -g --defined-only "$archive" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBR]$/ {print $3}' |
  grep -v '^quendril_' | sort -u)
names=()
for symbol in "${symbols[@]}"; do
  plain=$("$cxxfilt" "$symbol")
  case $plain in quendril::*) continue ;; esac
  names+=("$symbol")
  # The bare name, as a C caller would define it.
  bare=${plain%%(*}
  [[ $bare =~ ^[A-Za-z_][A-Za-z0-9_]*$ && $bare != "$symbol" ]] && names+=("$bare")
done
[ "${#names[@]}" -eq 0 ] || mapfile -t names < <(printf '%s\n' "${names[@]}" | sort -u)
{
  echo '#include <quendril.h>'
  echo '#include <stdio.h>'
  echo '#include <stdlib.h>'
  i=0
  for name in "${names[@]}"; do
    echo "void caller_name_$i(void) __asm__(\"$name\");"
    echo "void caller_name_$i(void) { abort(); }"
    i=$((i + 1))
  done
  cat <<'C'
int main(int argc, char **argv) {
  (void)argc;
  FILE *in = fopen(argv[1], "rb");
  static unsigned char gif[1 << 20];
  size_t size = in != NULL ? fread(gif, 1, sizeof gif, in) : 0;
  if (in != NULL) fclose(in);
  quendril_buffer qnd = {NULL, 0};
  if (quendril_compress(NULL, gif, size, QUENDRIL_FORMAT_20, &qnd) != QUENDRIL_OK) return 1;
  fwrite(qnd.data, 1, qnd.size, stdout);
  quendril_buffer_free(&qnd);
  return 0;
}
C
} >"$work/caller.c"
echo "${#names[@]} internal names defined by the caller"
"$cc" -I"$include_dir" "$work/caller.c" "$archive" -lstdc++ -lpthread -o "$work/caller"
"$work/caller" "$gif" >"$work/out.qnd"
cmp "$work/out.qnd" "$expected"
