// The right-to-left samples of the read entry: whether more than half of the
// next 200 characters (UTF-8) or code units (UTF-16) lie in the Hebrew and
// Arabic blocks. Each leaves the reader where it found it.
#pragma once

#include "input/byte_reader.h"

namespace textreader {

bool Utf8SampleIsRightToLeft(ByteReader* reader);
bool Utf16SampleIsRightToLeft(ByteReader* reader, bool bigEndian);

// The same samples byte by byte through the reader, returning to the start
// with a seek; the reference the buffered samples above are tested against.
bool Utf8SampleIsRightToLeftReference(ByteReader* reader);
bool Utf16SampleIsRightToLeftReference(ByteReader* reader, bool bigEndian);

}  // namespace textreader
