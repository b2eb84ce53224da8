# Shared by the bench scripts that time whole runs: a list of seconds, one
# figure a word, read on standard input.
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
fastest() { tr ' ' '\n' | grep -v '^$' | sort -n | head -1; }
