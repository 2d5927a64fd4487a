#!/usr/bin/env bash
# Instructions per input byte and per line of each figure of the benchmark,
# counted by valgrind's callgrind: the same on every run of the same build,
# unlike timings on a shared machine.
#
#   bench/count_instructions.sh BUILD_DIR [CORPUS_MIB] [CASES]
#
# BUILD_DIR holds a benchmark build (TEXTREADER_BUILD_BENCH=ON); CORPUS_MIB
# is the size of each generated document (default 4); CASES is an extended
# regular expression that picks the cases by name (default: all). Each
# figure runs once to warm up and once counted, from zeroed counters to a
# dump of its own. Prints a Markdown table; "beyond the floor" is what the
# module's delivery costs per line above the protocol floor's, which makes
# the same host calls from a recording of the module's. With MODULE set in
# the environment, that build of libtextreader.so is counted instead of the
# one beside the program.
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
}
if [ $# -lt 1 ] || [ "$1" = "--help" ] || [ "$1" = "-h" ]; then
  usage
  [ $# -ge 1 ] && exit 0 || exit 2
fi
build=$1
mib=${2:-4}
cases=${3:-}
bench="$build/bench/textreader_bench"
[ -x "$bench" ] || { echo "no benchmark program at $bench" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$work/out.%p" \
  "$bench" --corpus-mib="$mib" --instructions${cases:+="$cases"} ${MODULE:+--module="$MODULE"} \
  >"$work/figures" 2>"$work/valgrind.log" || {
  cat "$work/valgrind.log" >&2
  exit 1
}

# One line per dump: the figure's name and its instruction count.
for dump in "$work"/out.*.*; do
  awk '/^desc: Trigger: Client Request: / { sub(/^desc: Trigger: Client Request: /, ""); name = $0 }
       /^summary: / { print name, $2 }' "$dump"
done >"$work/counts"

echo "| corpus / decoder | figure | instructions per byte | per line | beyond the floor, per line |"
echo "|---|---|---:|---:|---:|"
awk 'NR == FNR { count[$1] = $2; next }
     FNR == 1 { next }  # the header of the figures
     {
       figure = $1; bytes = $2; lines = $3
       n = split(figure, part, "/")
       if (part[1] == "module") {
         name = part[2] "/" part[3]; label = "module " part[4] "/" part[5]
       } else {
         name = part[2] "/" part[3]; label = part[1]
       }
       ir = count[figure]
       beyond = ""
       if (part[1] == "module" && lines > 0) {
         beyond = sprintf("%.1f", (ir - count["floor/" name]) / lines)
       }
       perLine = lines > 0 ? sprintf("%.1f", ir / lines) : "–"
       printf "| %s | %s | %.2f | %s | %s |\n", name, label, ir / bytes, perLine, beyond
     }' "$work/counts" "$work/figures"
