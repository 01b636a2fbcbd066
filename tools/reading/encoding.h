// A table's text in UTF-8, whatever it came in, before any other rule reads
// it: widths, escapes and the exactness check then see UTF-8 alone.
#ifndef LUMZPRLS_TOOLS_READING_ENCODING_H
#define LUMZPRLS_TOOLS_READING_ENCODING_H

#include <string>

namespace lh {

// Converts `text` in place from `encoding` ("utf-8", "utf-16", "latin-1").
// A UTF-16 byte order mark makes any but latin-1 UTF-16, and the mark goes.
// UTF-16 without a mark is big-endian when it opens with a NUL byte, else
// little-endian. UTF-8 is left as it is (its own reader checks it), unless
// it looks like UTF-16 without a mark: then false, and `error` says so.
bool to_utf8(std::string &text, const std::string &encoding, std::string &error);

} // namespace lh

#endif
