#!/usr/bin/env bash
# textread end to end. Fixtures are made here with iconv from UTF-8 source
# texts, so the text a fixture must give is its source.
#   textread_e2e.sh TEXTREAD EXAMPLES_DIR BASH_COMPLETION
set -u
textread=$1
examples=$2
completion=$3
here=$(dirname "$0")
# shellcheck source=e2e_helpers.sh
source "$here/e2e_helpers.sh"

probe=$("$textread" "$examples/cafe-windows-1252.txt" 2>&1 >/dev/null)
if [[ $probe == *"lacks the entry point"* ]]; then
  echo "skipped: $probe"
  exit 77
fi

# --- Source texts -------------------------------------------------------------
src=$work/src
mkdir "$src"
printf 'Grüße aus Köln, 5 €\nZweite Zeile\tmit Tab\n' >"$src/german"
printf 'Grüße aus Köln\nZweite Zeile\tmit Tab\n' >"$src/german_no_euro"
printf 'Café au lait, très bien.\nÀ bientôt!\n' >"$src/french"
printf 'Привет, мир!\nВторая строка.\n' >"$src/russian"
printf 'Γειά σου κόσμε\nΔεύτερη γραμμή\n' >"$src/greek"
printf 'שלום עולם, זוהי שורה בעברית\nשורה שנייה\n' >"$src/hebrew"
printf 'مرحبا بالعالم\nسطر ثان\n' >"$src/arabic"
printf '日本語のテキストです。\n二行目、ｶﾀｶﾅ付き\n' >"$src/japanese"
printf '日本語のテキストです。\n二行目です。\n' >"$src/japanese_jis"
printf '简体中文的文本。\n第二行。\n' >"$src/chinese_simplified"
printf '繁體中文的文本。\n第二行。\n' >"$src/chinese_traditional"
printf '한국어 텍스트입니다.\n둘째 줄.\n' >"$src/korean"
printf 'Hello, EBCDIC world.\nSecond line\twith a tab.\n' >"$src/english"
printf 'Plain 7-bit text.\nLine two.\n' >"$src/ascii"

# --- Every encoding family: NAME ENCODING SOURCE [ARGS] ---------------------------
# EBCDIC fixtures end their lines with NL (0x15), the EBCDIC line end.
fixtures=()
while read -r name encoding source args; do
  [[ -z $name || $name == \#* ]] && continue
  file=$work/$name.in
  iconv -f UTF-8 -t "$encoding" "$src/$source" >"$file" || { fail "$name: iconv"; continue; }
  [[ $encoding == IBM* ]] && { tr '\045' '\025' <"$file" >"$file.nl"; mv "$file.nl" "$file"; }
  # shellcheck disable=SC2086
  expect_output "$name" "$src/$source" $args "$file"
  fixtures+=("$file")
done <<'CASES'
utf8_guessed            UTF-8          german
utf16_mark              UTF-16         german
utf16le_zero_pattern    UTF-16LE       german
utf16be_zero_pattern    UTF-16BE       german
utf16le_guessed         UTF-16LE       russian
utf16be_guessed         UTF-16BE       japanese
cp1252_guessed          WINDOWS-1252   german
latin1_by_charset       ISO-8859-1     french     --charset latin1
macintosh_by_type       MACINTOSH      german     --type 4008
cp1251_guessed          CP1251         russian
koi8r_by_type           KOI8-R         russian    --type 4072
iso8859_5_by_charset    ISO-8859-5     russian    --charset ISO-8859-5
greek_guessed           ISO-8859-7     greek
cp1255_guessed          CP1255         hebrew
iso8859_8_by_type       ISO-8859-8     hebrew     --type 4079
cp1256_by_type          CP1256         arabic     --type 4021
shift_jis_guessed       SHIFT_JIS      japanese
euc_jp_guessed          EUC-JP         japanese
jis_guessed             ISO-2022-JP    japanese_jis
mac_japanese_by_type    SHIFT_JIS      japanese   --type 4080
gbk_guessed             GBK            chinese_simplified
big5_guessed            BIG5           chinese_traditional
cp949_guessed           CP949          korean
johab_by_charset        JOHAB          korean     --charset JOHAB
ebcdic37_by_type        IBM037         english    --type 1184
ebcdic273_by_type       IBM273         german_no_euro --type 4027
ebcdic500_by_charset    IBM500         french     --charset IBM500
ascii_7bit_by_type      ASCII          ascii      --type 4000
CASES

printf '\xef\xbb\xbf' | cat - "$src/german" >"$work/utf8_mark.in"
expect_output utf8_mark "$src/german" "$work/utf8_mark.in"

# --- Text conventions and conversions -------------------------------------------
printf 'abc\x1b(I12\x1b(Bxyz\n' >"$work/kana.in"
expect_line jis_half_width_katakana 'abcｱｲxyz' --charset ISO-2022-JP "$work/kana.in"
printf 'yle\x6d\n' >"$work/hebrew7.in"
expect_line hebrew_7bit 'שלום' --type 4015 "$work/hebrew7.in"
printf 'no final line end' >"$work/unterminated.in"
expect_line final_newline_added 'no final line end' "$work/unterminated.in"
printf 'one\r\ntwo\rthree\x0cfour\n' >"$work/line_ends.in"
printf 'one\ntwo\nthree\x0cfour\n' >"$work/line_ends.expected"
expect_output line_ends_and_page_break "$work/line_ends.expected" --charset CP1252 \
  "$work/line_ends.in"
printf 'line\xe2\x80\xa8break\n' >"$work/line_separator.in"
printf 'line\nbreak\n' >"$work/line_separator.expected"
expect_output unicode_line_separator "$work/line_separator.expected" "$work/line_separator.in"

printf 'a\x81b\n' >"$work/undefined.in"
cases=$((cases + 1))
run --charset windows-1252 "$work/undefined.in"
[[ $status -eq 0 && $(cat "$work/out") == $'a\uFFFDb' ]] || fail "replacement: output $(od -c "$work/out")"
grep -qF "undefined.in: 1 code could not be converted and became U+FFFD" "$work/err" ||
  fail "replacement: stderr $(cat "$work/err")"

# --- --detect ---------------------------------------------------------------
d=$work
expect_line detect_mark \
  "$d/utf16_mark.in: UTF-16LE (mark), text tagged 0x14B00000 UTF-16, byte order little-endian, right-to-left no" \
  --detect "$d/utf16_mark.in"
expect_line detect_zero_pattern \
  "$d/utf16be_zero_pattern.in: UTF-16BE (zero pattern), text tagged 0x14B00000 UTF-16, byte order big-endian, right-to-left no" \
  --detect "$d/utf16be_zero_pattern.in"
expect_line detect_utf16_guess \
  "$d/utf16le_guessed.in: UTF-16LE (host: content), text tagged 0x14B00000 UTF-16, byte order little-endian, right-to-left no" \
  --detect "$d/utf16le_guessed.in"
expect_line detect_utf8_guess \
  "$d/utf8_guessed.in: UTF-8 (host: content), text tagged 0x14B00000 UTF-16, byte order none, right-to-left no" \
  --detect "$d/utf8_guessed.in"
expect_line detect_right_to_left_charset \
  "$d/cp1255_guessed.in: WINDOWS-1255 (host: content), text tagged 0x14E70100 WINDOWS-1255, byte order none, right-to-left yes" \
  --detect "$d/cp1255_guessed.in"
expect_line detect_file_type_rule \
  "$d/ebcdic37_by_type.in: IBM037 (file type), text tagged 0x40250100 IBM037, byte order none, right-to-left no" \
  --detect --type 1184 "$d/ebcdic37_by_type.in"
expect_line detect_type_given \
  "$d/koi8r_by_type.in: KOI8-R (host: --type), text tagged 0x00090101 KOI8-R, byte order none, right-to-left no" \
  --detect --type 4072 "$d/koi8r_by_type.in"
printf '\x81\x82\x83' >"$work/unguessable.in"
expect_line detect_fallback \
  "$d/unguessable.in: KOI8-R (host: fallback), text tagged 0x00090101 KOI8-R, byte order none, right-to-left no" \
  --detect --fallback KOI8-R "$d/unguessable.in"
iconv -f UTF-8 -t UTF-8 "$src/hebrew" >"$work/hebrew_utf8.in"
expect_line detect_json \
  "{\"file\":\"$d/hebrew_utf8.in\",\"encoding\":\"UTF-8\",\"decidedBy\":\"host: content\",\"charset\":\"0x14B00000\",\"charsetName\":\"UTF-16\",\"documentCharset\":\"0x000B000B\",\"fileType\":4025,\"byteOrder\":\"none\",\"rightToLeft\":true}" \
  --detect --json "$d/hebrew_utf8.in"
# A file that cannot be read has a record with the reason, and fails the run.
expect_failure detect_json_missing 1 "$d/missing.in: no such file" \
  --detect --json "$d/missing.in"
[[ $(cat "$work/out") == "{\"file\":\"$d/missing.in\",\"error\":\"$d/missing.in: no such file\"}" ]] ||
  fail "detect_json_missing: record $(cat "$work/out")"

# --- --format events and jsonl ---------------------------------------------------
printf 'a\tb\r\nc' >"$work/small.in"
cat >"$work/small.events" <<EVENTS
document "$work/small.in"
section-begin(0, 0, 0)
section-flags(0x100000)
read-begin(1, 0)
text-run(1, 0x14B00000 (UTF-16)) 0061 "a"
special-char(1 tab)
text-run(1, 0x14B00000 (UTF-16)) 0062 "b"
break(1 paragraph, 0) -> 0 go on
text-run(1, 0x14B00000 (UTF-16)) 0063 "c"
break(2 end, 0) -> 1 stop
EVENTS
expect_output events "$work/small.events" --format events "$work/small.in"

printf 'first "line"\n\nשלום עולם\n' >"$work/paragraphs.in"
cat >"$work/paragraphs.jsonl" <<JSONL
{"file":"$work/paragraphs.in","offset":0,"text":"first \"line\"","rtl":false}
{"file":"$work/paragraphs.in","offset":13,"text":"","rtl":true}
{"file":"$work/paragraphs.in","offset":14,"text":"שלום עולם","rtl":true}
JSONL
expect_output jsonl "$work/paragraphs.jsonl" --format jsonl "$work/paragraphs.in"

# --- --charset wins over the charset of --type ------------------------------------
# Each of these types has a rule of its own that names a charset.
printf 'Gr\xfc\xdfe\n' >"$work/latin1.in"
for type in 1184 4003 4025 1377; do
  expect_line "charset_over_type_$type" 'Grüße' --type "$type" --charset latin1 "$work/latin1.in"
done
iconv -f UTF-8 -t IBM500 "$src/french" | tr '\045' '\025' >"$work/ebcdic500.in"
expect_output charset_over_ebcdic_type "$src/french" --type 1184 --charset IBM500 \
  "$work/ebcdic500.in"

# --- Standard input, parallel reading, output files ------------------------------
cases=$((cases + 1))
"$textread" <"$work/cp1251_guessed.in" >"$work/out" 2>"$work/err" &&
  cmp -s "$work/out" "$src/russian" || fail "no FILE reads standard input"
cases=$((cases + 1))
"$textread" - <"$work/shift_jis_guessed.in" >"$work/out" 2>"$work/err" &&
  cmp -s "$work/out" "$src/japanese" || fail "stdin redirected"
cases=$((cases + 1))
cat "$work/utf16_mark.in" | "$textread" - >"$work/out" 2>"$work/err" &&
  cmp -s "$work/out" "$src/german" || fail "stdin pipe"

run -j 1 "${fixtures[@]}"
cp "$work/out" "$work/serial"
cases=$((cases + 1))
run -j 4 "${fixtures[@]}"
[[ $status -eq 0 ]] && cmp -s "$work/serial" "$work/out" || fail "-j 4 differs from -j 1"
cat "$src"/{german,russian,japanese} >"$work/three.expected"
expect_output parallel_in_order "$work/three.expected" -j 3 "$work/utf8_guessed.in" \
  "$work/utf16le_guessed.in" "$work/utf16be_guessed.in"

mkdir -p "$work/a" "$work/b" "$work/od"
cp "$work/cp1251_guessed.in" "$work/a/doc.txt"
cp "$work/gbk_guessed.in" "$work/b/doc.txt"
cases=$((cases + 1))
run --output-dir "$work/od" "$work/a/doc.txt" "$work/b/doc.txt"
[[ $status -eq 0 && ! -s $work/out ]] || fail "output-dir: exit $status"
cmp -s "$work/od/doc.txt" "$src/russian" || fail "output-dir: doc.txt"
cmp -s "$work/od/doc-2.txt" "$src/chinese_simplified" || fail "output-dir: doc-2.txt"

cp "$work/a/doc.txt" "$work/keep"
expect_failure output_dir_never_over_input 1 "it is one of the input files" \
  --output-dir "$work/a" "$work/a/doc.txt"
cmp -s "$work/keep" "$work/a/doc.txt" || fail "output-dir wrote over its input"
expect_failure output_never_over_input 1 "it is one of the input files" \
  -o "$work/a/doc.txt" "$work/a/doc.txt"
cmp -s "$work/keep" "$work/a/doc.txt" || fail "-o wrote over its input"
cases=$((cases + 1))
"$textread" "$work/a/doc.txt" >>"$work/a/doc.txt" 2>"$work/err"
[[ $? -eq 1 ]] && grep -qF "standard output is one of the input files" "$work/err" ||
  fail "stdout onto the input: $(cat "$work/err")"
cmp -s "$work/keep" "$work/a/doc.txt" || fail "stdout wrote over its input"
cases=$((cases + 1))
"$textread" - -o "$work/a/doc.txt" <"$work/a/doc.txt" 2>"$work/err"
[[ $? -eq 1 ]] && grep -qF "it is one of the input files" "$work/err" ||
  fail "-o onto redirected stdin: $(cat "$work/err")"
cmp -s "$work/keep" "$work/a/doc.txt" || fail "-o wrote over redirected stdin"
expect_output output_file /dev/null -o "$work/written.txt" "$work/cp1251_guessed.in"
cmp -s "$work/written.txt" "$src/russian" || fail "-o: content"
# An existing output longer than the text is emptied first, not overlaid.
cat "$src/russian" "$src/russian" >"$work/longer.txt"
expect_output output_over_longer /dev/null -o "$work/longer.txt" "$work/cp1251_guessed.in"
cmp -s "$work/longer.txt" "$src/russian" || fail "-o over a longer file: content"

# --- Errors --------------------------------------------------------------------
expect_failure missing_file 1 "$work/nothing.txt: no such file" "$work/nothing.txt"
expect_failure directory 1 "$work/a: is a directory" "$work/a"
# A file whose every read fails (its own memory at address 0) is no empty
# document: the read error is reported, with and without --detect.
if [[ -r /proc/self/mem ]]; then
  expect_failure read_error 1 "/proc/self/mem: read error" /proc/self/mem
  expect_failure read_error_detect 1 "/proc/self/mem: read error" --detect /proc/self/mem
fi
# Output that cannot be written fails the run, whatever the format.
if [[ -w /dev/full ]]; then
  for format in text events jsonl; do
    expect_failure "full_output_$format" 1 \
      "textread: write error on /dev/full: No space left on device" --format "$format" \
      -o /dev/full "$work/utf8_guessed.in"
  done
fi
if [[ $(id -u) -ne 0 ]]; then
  cp "$work/keep" "$work/locked.txt"
  chmod 000 "$work/locked.txt"
  expect_failure no_permission 1 "$work/locked.txt: permission denied" "$work/locked.txt"
fi
expect_failure good_and_bad 1 "$work/nothing.txt: no such file" \
  "$work/utf8_guessed.in" "$work/nothing.txt"
cmp -s "$work/out" "$src/german" || fail "good_and_bad: the good file's text is missing"
expect_failure module_missing 1 "cannot be loaded" --module "$work/none.so" "$work/utf8_guessed.in"
# $TEXTREADER_MODULE is taken when --module is not given, as the library does.
TEXTREADER_MODULE="$work/none.so" expect_failure module_from_environment 1 \
  "$work/none.so" "$work/utf8_guessed.in"
module=$(dirname "$(readlink -f "$textread")")/../lib/libtextreader.so
TEXTREADER_MODULE="$work/none.so" expect_output module_option_over_environment "$src/german" \
  --module "$module" "$work/utf8_guessed.in"
expect_failure module_without_entry_points 1 "lacks the entry point VwGetRtns" \
  --module "$(dirname "$(readlink -f "$textread")")/../lib/libtexthost.so.1" "$work/utf8_guessed.in"

expect_failure unknown_charset 2 "unknown charset 'klingon'" --charset klingon "$work/utf8_guessed.in"
expect_failure unknown_fallback 2 "unknown charset 'auto' for --fallback" --fallback auto \
  "$work/utf8_guessed.in"
# Identifiers the module does not list are refused like unknown names (69540
# would be 4004 in 16 bits); 1377, the host's own, is taken above.
for type in Klingon 9999 65535 69540; do
  expect_failure "unknown_type_$type" 2 "textread: unknown file type '$type'" --type "$type" \
    "$work/utf8_guessed.in"
done
expect_failure unknown_option 2 "textread: The following argument was not expected: --bogus" \
  --bogus "$work/utf8_guessed.in"
expect_failure bad_format 2 "textread: --format: xml not in" --format xml "$work/utf8_guessed.in"
expect_failure json_without_detect 2 "--json goes with --detect" --json "$work/utf8_guessed.in"
expect_failure stdin_twice 2 "standard input (-) can be read only once" - -
expect_failure zero_jobs 2 "textread: --jobs: Value 0 not in range" -j 0 "$work/utf8_guessed.in"
expect_failure output_and_output_dir 2 "textread: --output excludes --output-dir" -o x \
  --output-dir y "$work/utf8_guessed.in"
expect_failure option_without_value 2 "textread: --charset: 1 required" --charset

# --- Information ---------------------------------------------------------------
cases=$((cases + 1))
run --list-types
[[ $status -eq 0 && $(wc -l <"$work/out") -eq 74 ]] || fail "list-types: $(wc -l <"$work/out") lines"
grep -q '^4026 .*EBCDIC 37 .*IBM037$' "$work/out" || fail "list-types: 4026 row"
cases=$((cases + 1))
run --list-charsets
grep -q '^0x40250100  IBM037 ' "$work/out" || fail "list-charsets: IBM037"
cases=$((cases + 1))
run --version
grep -q '^module version ZUM_VER=' "$work/out" || fail "version: $(cat "$work/out")"
grep -qE '^module build [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$' \
  "$work/out" || fail "version build stamp: $(cat "$work/out")"
cases=$((cases + 1))
run --help
[[ $status -eq 0 ]] && grep -q 'Exit status: 0 all files read' "$work/out" || fail "help"
cases=$((cases + 1))
run -V
[[ $status -eq 0 && $(head -1 "$work/out") == "textread "* ]] || fail "-V: $(cat "$work/out")"

# What cannot be written fails, with the reason.
if [[ -w /dev/full ]]; then
  for options in --help --version -V --list-charsets --list-types; do
    cases=$((cases + 1))
    "$textread" $options >/dev/full 2>"$work/err"
    status=$?
    [[ $status -eq 1 ]] && grep -qxF "textread: standard output: No space left on device" "$work/err" ||
      fail "$options >/dev/full: exit $status: $(cat "$work/err")"
  done
fi

# --- Bash completion ----------------------------------------------------------------
# complete WORDS...: what the completion offers for the last word.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _textread
           printf "%s\n" "${COMPREPLY[@]}"' completion "$completion" "$@"
}
while read -r name expected words; do
  cases=$((cases + 1))
  # shellcheck disable=SC2086
  got=$(complete_words "$textread" $words | tr '\n' ' ')
  [[ $got == "$expected " ]] || fail "completion $name: '$got', expected '$expected'"
done <<'CASES'
option          --format          --for
format_value    jsonl             --format j
charset_name    MAC-TURKISH       --charset MAC-TU
charset_equals  MAC-TURKISH       --charset = MAC-TU
type_id         1184              --type 118
CASES
# Every long option of --help is offered.
cases=$((cases + 1))
offered=$(complete_words "$textread" --)
for option in $("$textread" --help | grep -oE -- '--[a-z-]+' | sort -u); do
  grep -qxF -- "$option" <<<"$offered" || fail "completion lacks $option"
done

echo "$cases cases, $failures failed"
[[ $failures -eq 0 ]]
