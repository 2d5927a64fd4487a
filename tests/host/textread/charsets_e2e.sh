#!/usr/bin/env bash
# textread against iconv, charset by charset: a document of long lines
# (about 1,100 and 3,000 bytes, each line shifted by a few bytes more than
# the one before, so that the module's 1,022-byte pieces cut characters at
# every byte of them), with a tab inside, must come out byte for byte as
# iconv -f NAME -t UTF-8 gives it. Then --strict, U+0000 and UTF-32.
#   charsets_e2e.sh TEXTREAD
set -u
textread=$1
here=$(dirname "$0")
# shellcheck source=e2e_helpers.sh
source "$here/e2e_helpers.sh"

# document SAMPLE BYTES: lines of SAMPLE repeated to about BYTES bytes of
# UTF-8, line k led by k letters, a tab after the first tenth.
document() {
  local sample=$1 bytes=$2 k line
  local repeat=$((bytes / ${#sample} / 2 + 1))
  for k in 0 1 2 3 4 5 6; do
    line=$(printf '%*s' "$k" '' | tr ' ' x)
    for ((r = 0; r < repeat; r++)); do
      line+=$sample
      ((r == repeat / 10)) && line+=$'\t'
    done
    printf '%s\n' "$line"
  done
}

# NAME SAMPLE: characters NAME has, among them the ones that make its
# sequences long or stateful.
while IFS='|' read -r name sample; do
  [[ -z $name || $name == \#* ]] && continue
  for bytes in 1100 3000; do
    cases=$((cases + 1))
    source=$work/$name-$bytes.txt
    document "$sample" "$bytes" >"$source"
    if ! iconv -f UTF-8 -t "$name" "$source" >"$work/in" 2>/dev/null; then
      fail "$name: iconv cannot write the sample"
      continue
    fi
    iconv -f "$name" -t UTF-8 "$work/in" >"$work/expected"
    # EBCDIC lines end with new line (0x15), which the module ends
    # paragraphs at; iconv writes line feed (0x25).
    [[ $name == IBM* ]] && { tr '\045' '\025' <"$work/in" >"$work/nl"; mv "$work/nl" "$work/in"; }
    "$textread" --charset "$name" "$work/in" >"$work/out" 2>"$work/err"
    status=$?
    if [[ $status -ne 0 ]]; then
      fail "$name $bytes: exit $status: $(cat "$work/err")"
    elif ! cmp -s "$work/expected" "$work/out"; then
      fail "$name $bytes: output differs from iconv: $(cmp "$work/expected" "$work/out")"
    elif [[ -s $work/err ]]; then
      fail "$name $bytes: unexpected message: $(cat "$work/err")"
    fi
  done
done <<'CHARSETS'
GB18030|中文汉字，𠀀😀€ 한국어 Àé
BIG5-HKSCS|繁體中文，香港嘅字㗎
EUC-TW|繁體中文的文本。
ISO-2022-KR|한국어 텍스트입니다.
ISO-2022-CN|简体中文的文本。
ISO-2022-CN-EXT|简体中文的文本。
UTF-7|Unicode 日本語 Àé € +-
VISCII|Tiếng Việt có dấu
CP1125|Українська: ґ Ґ є і ї
ISO-8859-14|Ŵ ŵ Ŷ ŷ ẁ ẃ Ḃ ḃ Cymraeg
IBM1047|EBCDIC [x] {y} ^ ~ ¬ ¦
IBM1140|EBCDIC € [x] {y}
IBM273|Grüße aus Köln
IBM875|Ελληνικά EBCDIC
IBM1025|Кириллица EBCDIC
EUC-JP|日本語ｶﾀｶﾅ丂
SHIFT_JIS|日本語のテキスト、ｶﾀｶﾅ
CP932|日本語①㈱、ｶﾀｶﾅ
CP950|繁體中文的文本
BIG5|繁體中文的文本
GBK|简体中文的文本
CP949|한국어 똠방각하
EUC-KR|한국어 텍스트
JOHAB|한국어 텍스트
CP1255|שָׁלוֹם עולם
CP1258|Tiếng Việt
TIS-620|ภาษาไทย
KOI8-U|Українська ґ
CHARSETS

# --- --charset auto takes the charset the guess names ----------------------------
while IFS='|' read -r name sample; do
  cases=$((cases + 1))
  for ((i = 0; i < 30; i++)); do echo "$sample"; done >"$work/auto.txt"
  iconv -f UTF-8 -t "$name" "$work/auto.txt" >"$work/auto.in"
  "$textread" --detect "$work/auto.in" >"$work/out" 2>"$work/err"
  grep -qF "auto.in: $name (host: content)" "$work/out" || fail "auto $name: $(cat "$work/out")"
  "$textread" "$work/auto.in" >"$work/out" 2>"$work/err"
  cmp -s "$work/auto.txt" "$work/out" || fail "auto $name: text differs"
done <<'GUESSED'
ISO-2022-KR|한국어 텍스트입니다. 둘째 줄입니다.
EUC-TW|繁體中文的文本，這是第二句話。
GB18030|简体中文的文本，这是第二句话𠀀。
GUESSED
printf '~{VPND~}\n' >"$work/hz.in"
for ((i = 0; i < 5; i++)); do printf 'abc ~{VPND~} def\n' >>"$work/hz.in"; done
cases=$((cases + 1))
"$textread" "$work/hz.in" >"$work/out" 2>"$work/err"
[[ $(head -2 "$work/out") == $'中文\nabc 中文 def' ]] || fail "auto HZ: $(head -2 "$work/out")"

# --- --strict: the first code that cannot be converted, by its byte offset -----
printf 'abc\ndef\x81ghi\x81\n' >"$work/undefined.in"
cases=$((cases + 1))
"$textread" --strict --charset windows-1252 "$work/undefined.in" >"$work/out" 2>"$work/err"
status=$?
[[ $status -eq 1 ]] || fail "strict: exit $status"
grep -qF "undefined.in: byte 7: a code could not be converted" "$work/err" ||
  fail "strict: stderr $(cat "$work/err")"
cases=$((cases + 1))
"$textread" --strict --format events --charset windows-1252 "$work/undefined.in" >"$work/out" 2>"$work/err"
[[ $? -eq 1 ]] && grep -qF "undefined.in: byte 7: a code could not be converted" "$work/err" ||
  fail "strict events: stderr $(cat "$work/err")"
printf 'ok\n\xe4\xb8\xad\xe6\x96' >"$work/cut_utf8.in"
cases=$((cases + 1))
"$textread" --strict --charset UTF-8 "$work/cut_utf8.in" >"$work/out" 2>"$work/err"
grep -qF "cut_utf8.in: byte 6: a code could not be converted" "$work/err" ||
  fail "strict utf-8: stderr $(cat "$work/err")"
# A double-byte character cut by the end of the document.
printf 'ab\xa4' >"$work/cut_big5.in"
cases=$((cases + 1))
"$textread" --strict --charset BIG5 "$work/cut_big5.in" >"$work/out" 2>"$work/err"
grep -qF "cut_big5.in: byte 2:" "$work/err" || fail "strict big5: stderr $(cat "$work/err")"
# Without --strict every replacement is counted, the converter's and the module's.
printf 'a\x81b\xc3\n' >"$work/mixed.in"
cases=$((cases + 1))
"$textread" --charset UTF-8 "$work/mixed.in" >"$work/out" 2>"$work/err"
grep -qF "mixed.in: 2 codes could not be converted" "$work/err" ||
  fail "count: stderr $(cat "$work/err")"

# --- U+0000 passes through --------------------------------------------------------
printf 'a\0b\n' | iconv -f UTF-8 -t UTF-16LE >"$work/nul.in"
cases=$((cases + 1))
"$textread" --charset UTF-16LE "$work/nul.in" >"$work/out" 2>"$work/err"
cmp -s <(printf 'a\0b\n') "$work/out" || fail "nul: $(od -c "$work/out")"
[[ -s $work/err ]] && fail "nul: message $(cat "$work/err")"

# --- UTF-32 is refused, never read as UTF-16 ----------------------------------------
for order in LE BE; do
  for mark in with without; do
    cases=$((cases + 1))
    if [[ $mark == with ]]; then
      printf 'UTF-32 text\n' | iconv -f UTF-8 -t UTF-32 >"$work/u32.in"
      [[ $order == BE ]] && { printf '\0\0\xfe\xff'; printf 'UTF-32 text\n' | iconv -t UTF-32BE; } >"$work/u32.in"
    else
      printf 'UTF-32 text\n' | iconv -f UTF-8 -t "UTF-32$order" >"$work/u32.in"
    fi
    "$textread" "$work/u32.in" >"$work/out" 2>"$work/err"
    status=$?
    [[ $status -eq 1 && ! -s $work/out ]] || fail "utf-32 $order $mark: exit $status"
    grep -qF "u32.in: UTF-32" "$work/err" || fail "utf-32 $order $mark: $(cat "$work/err")"
  done
done
cases=$((cases + 1))
"$textread" --charset UTF-32 "$work/u32.in" >"$work/out" 2>"$work/err"
[[ $? -eq 2 ]] && grep -qF "charset 'UTF-32' for --charset: its characters hold zero bytes" "$work/err" ||
  fail "utf-32 charset: $(cat "$work/err")"

echo "$cases cases, $failures failed"
[[ $failures -eq 0 ]]
