#!/usr/bin/env bash
# textread as a filter: standard input read as a stream, empty documents,
# output files that appear whole or not at all, failed writes (a full disk,
# a full device, a closed pipe), files that change while they are read, file
# names that are not UTF-8.
#   textread_filter_e2e.sh TEXTREAD [STREAM_MIB [MAX_RSS_MIB]]
# STREAM_MIB of text go through standard input with at most MAX_RSS_MIB of
# memory (no bound when 0).
set -u
textread=$1
stream_mib=${2:-1100}
max_rss_mib=${3:-64}
here=$(dirname "$0")
# shellcheck source=e2e_helpers.sh
source "$here/e2e_helpers.sh"

# A text of some 60 KiB and one of some 4 MiB, their own expected output.
text=$work/text.in
for i in $(seq 1 2000); do printf 'Line %d of the text, Grüße.\n' "$i"; done >"$text"
big=$work/big.in
for i in $(seq 1 64); do cat "$text"; done >"$big"

# --- Standard input as a stream ------------------------------------------------------
# Output begins while the input is still open: a large input written to a
# file, and with the charset given one line (long enough for the module's
# right-to-left sample) written to a pipe, which sees it at once.
expect_output_while_open() {
  local name=$1 input=$2 into=$3
  shift 3
  rm -f "$work/stream.fifo" "$work/stream.out"
  mkfifo "$work/stream.fifo"
  if [[ $into == pipe ]]; then
    ("$textread" "$@" <"$work/stream.fifo" 2>"$work/err" | cat >"$work/stream.out") &
  else
    "$textread" "$@" <"$work/stream.fifo" >"$work/stream.out" 2>"$work/err" &
  fi
  local reader=$!
  exec 4>"$work/stream.fifo"
  cat "$input" >&4
  for _ in $(seq 1 100); do
    [[ -s $work/stream.out ]] && break
    sleep 0.05
  done
  cases=$((cases + 1))
  [[ -s $work/stream.out ]] || fail "$name: no output while the input is open"
  exec 4>&-
  wait "$reader"
  status=$?
  [[ $status -eq 0 ]] && cmp -s "$work/stream.out" "$input" ||
    fail "$name: exit $status, output differs"
}
expect_output_while_open stream "$big" file
printf '%0150d\n' 0 >"$work/one_line.in"
expect_output_while_open stream_one_line "$work/one_line.in" pipe --charset UTF-8

# Far more than the memory bound goes through, with the memory a stream
# needs: lines of 64 bytes, so the text is the input itself. The largest
# process of the two (textread, wc) is measured.
cases=$((cases + 1))
line='A line of plain text, sixty-four bytes with its end: äöü ß.'
measured=$(yes "$line" | head -c "${stream_mib}M" |
  python3 -c 'import resource, subprocess, sys
count = subprocess.run(["sh", "-c", "\"$0\" | wc -c", sys.argv[1]], stdout=subprocess.PIPE).stdout
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024, int(count))' "$textread")
read -r rss_mib bytes <<<"$measured"
[[ $bytes -eq $((stream_mib * 1024 * 1024)) ]] ||
  fail "stream of $stream_mib MiB: $bytes bytes of text"
[[ $max_rss_mib -eq 0 || $rss_mib -le $max_rss_mib ]] ||
  fail "stream of $stream_mib MiB: $rss_mib MiB of memory, more than $max_rss_mib"
# An endless input gives text at once, and never a temporary file (were it
# spooled, the file size limit would end the run at once).
cases=$((cases + 1))
mkdir "$work/tmp"
got=$( (ulimit -f 102400; TMPDIR=$work/tmp "$textread" - </dev/zero 2>/dev/null) | head -c 1000000 | wc -c)
[[ $got -eq 1000000 && -z $(ls -A "$work/tmp") ]] || fail "/dev/zero: $got bytes"

# --- The progress line ----------------------------------------------------------------
# On a terminal's standard error for a run of more than a second: a stream
# that stays open shows what was read, without a total; never when the text
# goes to that same terminal.
if command -v script >/dev/null; then
  for redirect in ">'$work/progress.out'" ""; do
    cases=$((cases + 1))
    mkfifo "$work/progress.fifo"
    (cat "$big"; sleep 1.5) >"$work/progress.fifo" &
    script -qec "'$textread' - <'$work/progress.fifo' $redirect" "$work/terminal" >/dev/null
    wait
    rm "$work/progress.fifo"
    expected=$([[ -n $redirect ]] && echo 1 || echo 0)
    shown=$(tr '\r' '\n' <"$work/terminal" | grep -c 'textread: [0-9.]* MiB read, [0-9.]* MiB/s')
    [[ $shown -ge $expected && ($expected -eq 1 || $shown -eq 0) ]] ||
      fail "progress ${redirect:-on the terminal of the text}: $shown lines: $(tr '\r' '\n' <"$work/terminal" | grep -a 'textread:' | head -3)"
  done
fi

# --- Empty documents ------------------------------------------------------------
empty=$work/empty.in
: >"$empty"
expect_output empty_file /dev/null "$empty"
expect_output empty_stdin /dev/null - <"$empty"
expect_output empty_pipe /dev/null < <(:)
expect_output empty_jsonl /dev/null --format jsonl "$empty"
expect_line empty_detect "$empty: empty, no text" --detect "$empty"
expect_line empty_detect_json "{\"file\":\"$empty\",\"encoding\":null,\"decidedBy\":\"empty\"}" \
  --detect --json "$empty"
cat "$text" "$text" >"$work/two.expected"
expect_output empty_among_others "$work/two.expected" "$text" "$empty" "$text"

# --- Output files: whole or not at all --------------------------------------------
out=$work/out.d
mkdir "$out"
# no_leftovers NAME: the output directory holds only what is listed after.
expect_entries() {
  local name=$1
  shift
  cases=$((cases + 1))
  local entries
  entries=$(cd "$out" && ls -A | tr '\n' ' ')
  [[ $entries == "$* " || ($# -eq 0 && -z $entries) ]] ||
    fail "$name: the directory holds '$entries', expected '$*'"
}
printf 'old\n' >"$out/kept.txt"
expect_failure failed_input_keeps_target 1 "no such file" -o "$out/kept.txt" "$work/missing"
[[ $(cat "$out/kept.txt") == old ]] || fail "failed input: the target was changed"
expect_failure failed_input_makes_no_file 1 "no such file" -o "$out/new.txt" "$work/missing"
expect_failure failed_input_makes_no_file_in_dir 1 "no such file" --output-dir "$out" \
  "$work/missing.txt"
expect_entries no_file_for_failed_inputs kept.txt

chmod 640 "$out/kept.txt"
expect_output replaced_target /dev/null -o "$out/kept.txt" "$text"
cmp -s "$out/kept.txt" "$text" || fail "replaced target: content"
[[ $(stat -c %a "$out/kept.txt") == 640 ]] || fail "replaced target: mode $(stat -c %a "$out/kept.txt")"
ln -s kept.txt "$out/link.txt"
expect_output through_link /dev/null -o "$out/link.txt" "$big"
[[ -L $out/link.txt ]] && cmp -s "$out/kept.txt" "$big" || fail "a link's destination gets the text"
rm "$out/link.txt"
expect_entries no_temporary_files_left kept.txt

# An interrupted run leaves the target as it was: the text goes in while
# the input is still open, and the run is ended before the input ends.
cp "$text" "$out/kept.txt"
mkfifo "$work/input.fifo"
"$textread" -o "$out/kept.txt" <"$work/input.fifo" 2>/dev/null &
reader=$!
exec 3>"$work/input.fifo"
cat "$big" >&3
sleep 0.2
kill -TERM "$reader"
wait "$reader"
exec 3>&-
cases=$((cases + 1))
cmp -s "$out/kept.txt" "$text" || fail "interrupted: the target changed"
expect_entries interrupted_leaves_nothing kept.txt

# --- Failed writes ------------------------------------------------------------------
# expect_write_error NAME WHERE REASON OUTPUT ARGS...: with standard output
# going to OUTPUT, exit 1 and exactly one line, "write error on WHERE:
# REASON", whatever else the run was to do.
expect_write_error() {
  local name=$1 where=$2 reason=$3 output=$4
  shift 4
  cases=$((cases + 1))
  "$textread" "$@" >"$output" 2>"$work/err"
  status=$?
  local line="textread: write error on $where: $reason"
  [[ $status -eq 1 && $(cat "$work/err") == "$line" ]] ||
    fail "$name: exit $status, stderr '$(cat "$work/err")', expected '$line'"
}
if [[ -w /dev/full ]]; then
  for options in "" "-j 2" "--format jsonl" "--detect"; do
    # shellcheck disable=SC2086
    expect_write_error "full_device ${options:-text}" "standard output" "No space left on device" \
      /dev/full $options "$text" "$text"
  done
  expect_write_error full_device_file /dev/full "No space left on device" /dev/null \
    -o /dev/full "$text"
fi

# A closed output ends the run at once, with SIGPIPE ignored as well.
for options in "" "-j 4"; do
  cases=$((cases + 1))
  # shellcheck disable=SC2086
  (trap '' PIPE; "$textread" $options "$big" "$big" "$big" "$big" 2>"$work/err" | head -c 10 >/dev/null
   exit "${PIPESTATUS[0]}")
  status=$?
  [[ $status -eq 1 && $(cat "$work/err") == "textread: write error on standard output: Broken pipe" ]] ||
    fail "closed pipe ${options}: exit $status, stderr '$(cat "$work/err")'"
done

# A full disk: a small file system of its own where this may mount one
# (root, or a user namespace).
full_disk() {
  local disk=$work/disk
  mkdir -p "$disk"
  # As another user than root, in a user namespace of its own.
  local as=()
  [[ $(id -u) -eq 0 ]] || as=(--user --map-root-user)
  unshare "${as[@]}" --mount --propagation private bash -s "$textread" "$disk" "$big" "$work" <<'SCRIPT'
textread=$1 disk=$2 big=$3 work=$4
mount -t tmpfs -o size=1m tmpfs "$disk" || exit 77
check() {
  local name=$1 where=$2
  shift 2
  "$@" >/dev/null 2>"$work/err"
  local status=$?
  local line="textread: write error on $where: No space left on device"
  [[ $status -eq 1 && $(cat "$work/err") == "$line" ]] ||
    echo "FAIL: full disk $name: exit $status, stderr '$(cat "$work/err")'"
  [[ $(cd "$disk" && ls -A | tr '\n' ' ') == "${KEEP:-}" ]] ||
    echo "FAIL: full disk $name: left $(ls -A "$disk")"
}
check output_file "$disk/out.txt" "$textread" -o "$disk/out.txt" "$big"
check output_dir "$disk/big.txt" "$textread" --output-dir "$disk" "$big"
TMPDIR=$disk check spool "a temporary file in $disk" "$textread" -j 2 "$big" "$big"
printf 'old\n' >"$disk/old.txt"
KEEP="old.txt " check output_file_kept "$disk/old.txt" "$textread" -o "$disk/old.txt" "$big"
[[ $(cat "$disk/old.txt") == old ]] || echo "FAIL: full disk: the old file changed"
echo "full disk checked"
SCRIPT
}
cases=$((cases + 1))
full_disk >"$work/disk.log" 2>&1
if grep -q FAIL "$work/disk.log"; then
  fail "$(cat "$work/disk.log")"
elif ! grep -q "full disk checked" "$work/disk.log"; then
  echo "full-disk cases skipped: no file system of its own can be mounted here"
fi

# --- Files that change while they are read -----------------------------------------------
# The run's output is a pipe no one reads yet, so the run waits in the middle
# of the file while the file changes.
mkfifo "$work/output.fifo"
while read -r name change; do
  cp "$big" "$work/changing.in"
  exec 3<>"$work/output.fifo"
  "$textread" "$work/changing.in" >"$work/output.fifo" 2>"$work/err" 3>&- &
  reader=$!
  for _ in $(seq 1 100); do
    ls -l "/proc/$reader/fd" 2>/dev/null | grep -q changing.in && break
    sleep 0.05
  done
  sleep 0.2
  eval "$change"
  cat "$work/output.fifo" >/dev/null 3>&- &
  drain=$!
  wait "$reader"
  status=$?
  exec 3>&-
  wait "$drain"
  cases=$((cases + 1))
  [[ $status -eq 1 ]] && grep -qE "changing.in: changed while it was read \([0-9]+ bytes when opened, [0-9]+ now\)" "$work/err" ||
    fail "$name: exit $status: $(cat "$work/err")"
done <<'CASES'
shrinks truncate -s 1000 "$work/changing.in"
grows   cat "$text" >>"$work/changing.in"
CASES

# --- File names that are not UTF-8 ---------------------------------------------------------
odd=$work/$'caf\xe9 \\ x.txt'
printf 'text\n' >"$odd"
shown=$work/$'caf\xef\xbf\xbd \\\\ x.txt'
exact="$work/caf\\\\xE9 \\\\\\\\ x.txt"
expect_line name_in_jsonl "{\"file\":\"$shown\",\"fileBytes\":\"$exact\",\"offset\":0,\"text\":\"text\",\"rtl\":false}" \
  --format jsonl "$odd"
cases=$((cases + 1))
run --detect --json "$odd"
bytes=$(python3 -c 'import json, sys; print(json.load(sys.stdin)["fileBytes"])' <"$work/out")
[[ $(printf '%b' "$bytes") == "$odd" ]] || fail "fileBytes does not give the name back: $bytes"

echo "$cases cases, $failures failed"
[[ $failures -eq 0 ]]
