// The text listing's one-line rows, written in place from a plan made once
// a layout: each cell at a fixed offset in a line of spaces. The renderer
// fills a line from its values; a page writer may fill it straight from
// where it keeps them, and both give the same bytes.
#ifndef LUMZPRLS_TOOLS_RENDERING_TEXT_LINE_H
#define LUMZPRLS_TOOLS_RENDERING_TEXT_LINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rendering/cell_text.h"
#include "rendering/number_text.h"
#include "rendering/pending_text.h"
#include "rendering/render.h"

namespace lh {
namespace text_line {

inline constexpr char missing_text[] = "-";

// A whole number of at most 32 bits, written in its place: no buffer.
inline bool put_whole(char *at, int32_t width, bool right, uint32_t magnitude, bool negative,
                      size_t &n) {
    n = digit_count32(magnitude) + negative;
    if (n > (size_t)width)
        return false;
    char *const p = put_digits(at + (right ? (size_t)width : n), magnitude, 1);
    if (negative)
        p[-1] = '-';
    return true;
}

// A cell's text as it was made elsewhere, copied to its place.
inline bool put_made(char *at, int32_t width, bool right, const char *text, size_t n) {
    if (n > (size_t)width)
        return false;
    put_bytes(right ? at + (width - n) : at, text, n);
    return true;
}

// A real only the library can show, off the quick path.
bool put_library(char *at, int32_t width, bool right, const value &x, char format, int decimals,
                 size_t &n);

// Each cell of a panel's line at a fixed place, made once a layout is known.
struct cell_plan {
    int variable;
    int32_t offset, width; // where the cell starts in its line; its columns
    char format;           // of its numbers
    int decimals;
    bool right, key; // key: left blank where the keys are not shown
    bool as_shown;   // its written numbers show as their own bytes
};

// Bytes past which a line's cells are padded one by one: most of a long
// line is its cells' own text.
constexpr int32_t long_line = 256;

// A panel's cells, and what the text renderer keeps of its headings.
struct panel_plan {
    std::vector<cell_plan> cells;
    size_t keys = 0;         // the first cells, the keys
    int32_t line = 0;        // bytes of the whole padded line
    std::string headings[2]; // by keys shown, once the first page needs them
    bool headed[2] = {false, false};
    bool simple_headings = false; // each one line, a byte a column, within its column
};

// One cell's text at `at`, `n` its length; false when the careful path must
// take it. A written number of a column whose numbers all show as written
// is its own bytes.
inline bool put_cell(char *at, const cell_plan &c, const value &x, size_t &n) {
    switch (x.kind) {
    case value::text:
        n = x.length;
        return x.plain && put_made(at, c.width, c.right, x.bytes, n);
    case value::missing:
        n = 1;
        return put_made(at, c.width, c.right, missing_text, n);
    case value::blank:
        n = 0;
        return true;
    case value::written:
        if (c.as_shown) {
            for (n = 0; x.bytes[n] != '\0';)
                n++;
            return put_made(at, c.width, c.right, x.bytes, n);
        }
        break;
    case value::integer:
        if (x.i >= INT32_MIN && x.i <= INT32_MAX) {
            const int32_t i = (int32_t)x.i;
            return put_whole(at, c.width, c.right, i < 0 ? 0u - (uint32_t)i : (uint32_t)i, i < 0,
                             n);
        }
        break;
    default:
        break;
    }
    char buf[48];
    n = x.kind == value::written   ? written_chars(buf, x.bytes, c.decimals)
        : x.kind == value::integer ? integer_chars(buf, x.i)
        : x.kind == value::share   ? share_chars(buf, x.f)
        : c.format == 'f'          ? fixed_chars(buf, x.f, c.decimals)
                                   : 0;
    if (n == 0)
        return put_library(at, c.width, c.right, x, c.format, c.decimals, n);
    return put_made(at, c.width, c.right, buf, n);
}

// The spaces around a cell of `n` bytes, up to the next cell, for a line
// not filled with spaces first.
inline void pad_cell(char *at, const cell_plan &c, size_t n) {
    const size_t width = (size_t)c.width;
    if (c.right)
        memset(at, ' ', width - n);
    else
        memset(at + n, ' ', width - n);
    at[width] = at[width + 1] = ' ';
}

// A one-line row's line, written in place: each cell lands in its place,
// its value read as cell(variable) gives it (a value or a reference to
// one), on a line of spaces; a long line has only the padding between its
// cells set, not every byte twice. False, with nothing kept, when a cell
// is not plain ASCII or is wider than its column: the careful path then
// takes the row.
template <class Cells>
bool put_line(pending_text &out, const panel_plan &p, const Cells &cell, bool keys_shown) {
    char *const line = out.room((size_t)p.line + 2);
    // The keys come first: a line that leaves them blank starts after them.
    const cell_plan *const first = p.cells.data() + (keys_shown ? 0 : p.keys);
    const cell_plan *const stop = p.cells.data() + p.cells.size();
    const bool padded = p.line > long_line;
    memset(line, ' ', padded && first != stop ? (size_t)first->offset : (size_t)p.line);
    size_t n = 0; // the length of the last cell written
    for (const cell_plan *c = first; c != stop; c++) {
        char *const at = line + c->offset;
        if (!put_cell(at, *c, cell(c->variable), n))
            return false;
        if (padded)
            pad_cell(at, *c, n);
    }
    char *end = line;
    if (!p.cells.empty()) {
        const cell_plan &last = p.cells.back();
        end = line + last.offset + (last.right ? (size_t)last.width : n);
    }
    // A total row's last cells are mostly blank: their spaces go four at a
    // time.
    for (uint32_t w; end - line >= 4 && (memcpy(&w, end - 4, 4), w == 0x20202020u);)
        end -= 4;
    while (end > line && end[-1] == ' ')
        end--;
    *end = '\n';
    out.commit(end + 1);
    return true;
}

// A single-pass block of one-line panels, as the renderer writes it: a
// blank line after another block (`gap`), then every panel's line, the
// later ones leaving the keys blank. False, with nothing kept, when a line
// of it must take the careful path.
template <class Cells>
bool put_block(pending_text &out, const panel_plan *plans, size_t panels, const Cells &cell,
               bool gap) {
    const size_t start = out.size();
    if (gap)
        out += '\n';
    for (size_t s = 0; s < panels; s++)
        if (!put_line(out, plans[s], cell, s == 0)) {
            out.cut_to(start);
            return false;
        }
    return true;
}

} // namespace text_line
} // namespace lh

#endif
