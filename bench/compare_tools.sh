#!/usr/bin/env bash
# textread from file to UTF-8 file beside iconv(1) and uconv(1), on the
# benchmark's ASCII and Japanese UTF-8 corpora: throughput (best of five
# runs), its ratio to each, and peak resident memory.
#
#   bench/compare_tools.sh BUILD_DIR [CORPUS_MIB]
#
# BUILD_DIR must hold textread (bin/) and the benchmark (bench/), that is a
# build with -DTEXTREADER_BUILD_BENCH=ON. Needs /usr/bin/time, iconv, uconv.
set -euo pipefail

build=${1:?usage: bench/compare_tools.sh BUILD_DIR [CORPUS_MIB]}
mib=${2:-64}
textread=$build/bin/textread
bench=$build/bench/textreader_bench
for tool in "$textread" "$bench" /usr/bin/time iconv uconv; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --corpus-mib="$mib" --write-corpora="$work"

# Prints "seconds peak-KiB" of the fastest of five runs of the command,
# timed in nanoseconds (time(1) counts only hundredths, too coarse for runs
# of a tenth of a second); the peak is the largest of the five.
best_of_five() {
  local best="" peak=0 start end kib secs
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    kib=$(/usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1)
    end=$(date +%s%N)
    secs=$(awk -v n=$((end - start)) 'BEGIN { printf "%.6f", n / 1e9 }')
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$secs
    fi
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  echo "$best $peak"
}

echo "| corpus | tool | MB/s | peak RSS (MiB) | textread × tool |"
echo "|---|---|---:|---:|---:|"
for corpus in english-lf.utf8.txt japanese.utf8.txt; do
  input=$work/$corpus
  bytes=$(stat -c %s "$input")
  read -r t_secs t_kib < <(best_of_five "$textread" --charset UTF-8 -o "$work/out.txt" "$input")
  read -r i_secs i_kib < <(best_of_five iconv -f UTF-8 -t UTF-8 -o "$work/out.txt" "$input")
  read -r u_secs u_kib < <(best_of_five uconv -f utf-8 -t utf-8 -o "$work/out.txt" "$input")
  for row in "textread $t_secs $t_kib" "iconv $i_secs $i_kib" "uconv $u_secs $u_kib"; do
    read -r tool secs kib <<<"$row"
    awk -v c="$corpus" -v tool="$tool" -v s="$secs" -v k="$kib" -v b="$bytes" -v t="$t_secs" \
      'BEGIN { printf "| %s | %s | %.0f | %.1f | %s |\n", c, tool, b / s / 1e6, k / 1024,
               tool == "textread" ? "" : sprintf("%.2f", s / t) }'
  done
done
