// How a listing shows text: every byte that could act on a terminal is shown
// as a visible escape, and widths are counted in display columns by Unicode's
// East Asian width and general category tables, the same on every target.
//   control byte (C0 but the kept line break, DEL)   \xHH
//   C1 control U+0080..U+009F                         \u0080..\u009f
//   byte that is not part of valid UTF-8              \xHH
//   backslash                                         \\   (so every escape reads one way)
#ifndef LUMZPRLS_TOOLS_RENDERING_TERMINAL_TEXT_H
#define LUMZPRLS_TOOLS_RENDERING_TERMINAL_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lh {

// Appends text as shown; line breaks stay line breaks when keep_breaks.
void append_visible(std::string &out, const char *p, size_t n, bool keep_breaks);
// The same at `out`, which has room for 4 bytes for each of the n (no byte
// shows as more); returns the end, and adds the shown text's display width
// to `width`.
char *put_visible(char *out, const char *p, size_t n, bool keep_breaks, int32_t &width);
std::string visible(const std::string &s, bool keep_breaks = false);

// Display columns of raw text as append_visible shows it (line breaks count
// nothing), or of text already shown.
int32_t raw_width(const char *p, size_t n);
int32_t shown_width(const char *p, size_t n);

// True when every byte shows as itself, a column each (printable ASCII but
// the backslash): the text is then its own shown form, n columns wide.
bool plain_text(const char *p, size_t n);

// Bytes of the first thing at p that shows as one piece: a character, or a
// byte that shows as an escape (n > 0).
size_t piece_length(const char *p, size_t n);

// Columns of one code point that needs no escape: 0, 1 or 2.
int code_point_width(uint32_t cp);

// Bytes shown or measured as \xHH for being no part of valid UTF-8, so far
// in the process: a listing during which this grows showed such a byte.
unsigned long not_utf8_shown();

} // namespace lh

#endif
