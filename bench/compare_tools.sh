#!/usr/bin/env bash
# textread from file to UTF-8 file beside iconv(1) and uconv(1), on the
# benchmark's ASCII and Japanese UTF-8 corpora: throughput (best of five
# runs, each to a new file), its ratio to each, and peak resident memory.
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

# Runs the command once with its output file removed beforehand, outside
# the timing, so that no run pays for freeing the blocks of the one before
# (truncating 64 MiB of written text costs about as much as writing it).
# Prints "seconds peak-KiB", timed in nanoseconds (time(1) counts only
# hundredths, too coarse for runs of a tenth of a second).
time_once() {
  local output=$1 start end kib
  shift
  rm -f "$output"
  start=$(date +%s%N)
  kib=$(/usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1)
  end=$(date +%s%N)
  awk -v n=$((end - start)) -v k="$kib" 'BEGIN { printf "%.6f %d\n", n / 1e9, k }'
}

echo "| corpus | tool | MB/s | peak RSS (MiB) | textread × tool |"
echo "|---|---|---:|---:|---:|"
for corpus in english-lf.utf8.txt japanese.utf8.txt; do
  input=$work/$corpus
  output=$work/out.txt
  bytes=$(stat -c %s "$input")
  declare -A best=() peak=()
  # Five rounds of the three tools in turn, so that a slow spell of the
  # machine weighs on all of them; each keeps its fastest run and its
  # largest peak.
  for _ in 1 2 3 4 5; do
    for tool in textread iconv uconv; do
      case $tool in
        textread) command=("$textread" --charset UTF-8 -o "$output" "$input") ;;
        iconv) command=(iconv -f UTF-8 -t UTF-8 -o "$output" "$input") ;;
        uconv) command=(uconv -f utf-8 -t utf-8 -o "$output" "$input") ;;
      esac
      read -r secs kib < <(time_once "$output" "${command[@]}")
      if [ -z "${best[$tool]:-}" ] ||
          awk -v a="$secs" -v b="${best[$tool]}" 'BEGIN { exit !(a < b) }'; then
        best[$tool]=$secs
      fi
      [ "$kib" -gt "${peak[$tool]:-0}" ] && peak[$tool]=$kib
    done
  done
  for tool in textread iconv uconv; do
    awk -v c="$corpus" -v tool="$tool" -v s="${best[$tool]}" -v k="${peak[$tool]}" \
        -v b="$bytes" -v t="${best[textread]}" \
      'BEGIN { printf "| %s | %s | %.0f | %.1f | %s |\n", c, tool, b / s / 1e6, k / 1024,
               tool == "textread" ? "" : sprintf("%.2f", s / t) }'
  done
  unset best peak
done
