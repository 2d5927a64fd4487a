/* embed: prints the text of each document named on the command line, as
 * textread does, through libtextread; with --detect, how each document's
 * encoding was decided instead.
 *
 *   cc embed.c $(pkg-config --cflags --libs textread) -o embed
 *   ./embed cafe-windows-1252.txt
 */
#include <stdio.h>
#include <string.h>

#include <textreader/textread.h>

static const char *decided_by_name(int decided_by) {
  switch (decided_by) {
    case TEXTREAD_BY_BOM: return "byte-order mark";
    case TEXTREAD_BY_ZERO_PATTERN: return "zero-byte pattern";
    case TEXTREAD_BY_FILE_TYPE: return "file type";
    case TEXTREAD_BY_CHARSET: return "charset given";
    case TEXTREAD_BY_CONTENT: return "content";
    case TEXTREAD_BY_FALLBACK: return "fallback";
    case TEXTREAD_BY_EMPTY: return "empty document";
  }
  return "?";
}

/* Each paragraph and a line end; a document that ends without a paragraph
 * break gets one unless its text ends with a line end already. */
static int print_text(textread_reader *reader) {
  textread_paragraph paragraph = {.struct_size = sizeof paragraph};
  int status;
  int last = '\n';
  while ((status = textread_next(reader, &paragraph)) == TEXTREAD_OK) {
    fwrite(paragraph.text, 1, paragraph.size, stdout);
    if (paragraph.size > 0) last = paragraph.text[paragraph.size - 1];
    if ((paragraph.flags & TEXTREAD_CONTINUED) != 0) continue;
    if ((paragraph.flags & TEXTREAD_UNTERMINATED) == 0 || last != '\n') putchar('\n');
    last = '\n';
  }
  return status == TEXTREAD_END ? 0 : status;
}

static int print_detection(const char *path, textread_reader *reader) {
  struct textread_detection detection = {.struct_size = sizeof detection};
  int status = textread_detection(reader, &detection);
  if (status != TEXTREAD_OK) return status;
  printf("%s: %s (%s)%s\n", path, detection.encoding, decided_by_name(detection.decided_by),
         detection.rtl ? ", right to left" : "");
  return 0;
}

int main(int argc, char **argv) {
  int detect = argc > 1 && strcmp(argv[1], "--detect") == 0;
  textread_library *library;
  if (textread_library_open(NULL, &library) != TEXTREAD_OK) {
    fprintf(stderr, "embed: %s\n", textread_last_error(NULL));
    return 1;
  }
  int failed = 0;
  for (int i = 1 + detect; i < argc; ++i) {
    textread_reader *reader;
    if (textread_open_path(library, argv[i], NULL, &reader) != TEXTREAD_OK) {
      fprintf(stderr, "embed: %s\n", textread_last_error(NULL));
      failed = 1;
      continue;
    }
    int status = detect ? print_detection(argv[i], reader) : print_text(reader);
    if (status != 0) {
      fprintf(stderr, "embed: %s\n", textread_last_error(reader));
      failed = 1;
    }
    textread_close(reader);
  }
  textread_library_close(library);
  return failed;
}
