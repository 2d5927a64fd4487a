# Helpers of the textread end-to-end scripts, sourced with $textread set:
# a work directory removed at exit, case and failure counts, and checks of
# a run's exit status, output and messages.
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
failures=0
cases=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run ARGS...: runs textread, leaving $work/out, $work/err and $status.
run() {
  "$textread" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

# expect_output NAME EXPECTED_FILE ARGS...: exit 0, stdout is the expected
# file, nothing on stderr.
expect_output() {
  local name=$1 expected=$2
  shift 2
  cases=$((cases + 1))
  run "$@"
  if [[ $status -ne 0 ]]; then
    fail "$name: exit $status: $(cat "$work/err")"
  elif ! cmp -s "$expected" "$work/out"; then
    fail "$name: output differs"
    diff <(od -c "$expected") <(od -c "$work/out") | head -20
  elif [[ -s $work/err ]]; then
    fail "$name: unexpected message: $(cat "$work/err")"
  fi
}

# expect_line NAME LINE ARGS...: exit 0 and stdout is exactly LINE.
expect_line() {
  local name=$1 line=$2
  shift 2
  printf '%s\n' "$line" >"$work/expected"
  expect_output "$name" "$work/expected" "$@"
}

# expect_failure NAME STATUS MESSAGE ARGS...: exit STATUS and MESSAGE on stderr.
expect_failure() {
  local name=$1 expected_status=$2 message=$3
  shift 3
  cases=$((cases + 1))
  run "$@"
  if [[ $status -ne $expected_status ]]; then
    fail "$name: exit $status, expected $expected_status: $(cat "$work/err")"
  elif ! grep -qF -- "$message" "$work/err"; then
    fail "$name: stderr lacks '$message': $(cat "$work/err")"
  fi
}

