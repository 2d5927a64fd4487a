#!/usr/bin/env bash
# The examples against textread: embed prints what textread prints for
# every sample document; embed_cpp reads the second half again from a
# bookmark and gets the same paragraphs.
#   examples_test.sh EMBED EMBED_CPP TEXTREAD|"" EXAMPLES_DIR
set -u
embed=$1 embed_cpp=$2 textread=$3 examples=$4
failures=0
for document in "$examples"/*.txt; do
  if ! "$embed" "$document" >/tmp/embed.$$ 2>&1; then
    echo "FAIL: embed $document: $(cat /tmp/embed.$$)"; failures=$((failures + 1)); continue
  fi
  if [ -n "$textread" ] && ! "$textread" "$document" | cmp -s - /tmp/embed.$$; then
    echo "FAIL: embed and textread differ on $document"; failures=$((failures + 1))
  fi
  if ! "$embed_cpp" "$document" >/tmp/embed.$$ 2>&1; then
    echo "FAIL: embed_cpp $document: $(cat /tmp/embed.$$)"; failures=$((failures + 1)); continue
  fi
  again=$(grep '^again ' /tmp/embed.$$ | sed 's/^again //')
  count=$(grep -c '^again ' /tmp/embed.$$)
  first=$(grep -v '^again \|^encoding ' /tmp/embed.$$ | tail -n "$count")
  if [ "$count" -eq 0 ] || [ "$again" != "$first" ]; then
    echo "FAIL: embed_cpp's second reading of $document differs"; failures=$((failures + 1))
  fi
done
rm -f /tmp/embed.$$
# The README's C example is the shipped file's: each of its lines is one of
# embed.c's, but for the /* ... */ marks of what it leaves out.
readme=$examples/../README.md
if [ -f "$readme" ]; then
  while IFS= read -r line; do
    [ "$line" = "/* ... */" ] && continue
    grep -qxF -- "$line" "$examples/embed.c" ||
      { echo "FAIL: README's embed.c line not in the file: $line"; failures=$((failures + 1)); }
  done < <(sed -n '/^```c$/,/^```$/p' "$readme" | sed '1d;$d' | grep -v '^$')
fi
echo "$(ls "$examples"/*.txt | wc -l) documents, $failures failed"
[ $failures -eq 0 ]
