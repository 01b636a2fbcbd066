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
};

// A panel's cells, and what the text renderer keeps of its headings.
struct panel_plan {
    std::vector<cell_plan> cells;
    size_t keys = 0;         // the first cells, the keys
    int32_t line = 0;        // bytes of the whole padded line
    std::string headings[2]; // by keys shown, once the first page needs them
    bool headed[2] = {false, false};
    bool simple_headings = false; // each one line, a byte a column, within its column
};

// A one-line row's line, written in place: the whole padded line is spaces
// first, then each cell lands in its place, its value read as cell(variable)
// gives it (a value or a reference to one). False, with nothing kept, when
// a cell is not plain ASCII or is wider than its column: the careful path
// then takes the row.
template <class Cells>
bool put_line(pending_text &out, const panel_plan &p, const Cells &cell, bool keys_shown) {
    char *const line = out.room((size_t)p.line + 1);
    memset(line, ' ', (size_t)p.line);
    size_t n = 0; // the length of the last cell written
    // The keys come first: a line that leaves them blank starts after them.
    const cell_plan *const stop = p.cells.data() + p.cells.size();
    for (const cell_plan *c = p.cells.data() + (keys_shown ? 0 : p.keys); c != stop; c++) {
        char *const at = line + c->offset;
        const auto &x = cell(c->variable);
        if (x.kind == value::text) {
            if (!x.plain) // escapes, or characters of other widths
                return false;
            n = x.length;
            if (!put_made(at, c->width, c->right, x.bytes, n))
                return false;
        } else if (x.kind == value::integer && x.i >= INT32_MIN && x.i <= INT32_MAX) {
            const int32_t i = (int32_t)x.i;
            if (!put_whole(at, c->width, c->right, i < 0 ? 0u - (uint32_t)i : (uint32_t)i, i < 0,
                           n))
                return false;
        } else if (x.kind == value::missing) {
            if (!put_made(at, c->width, c->right, missing_text, n = 1))
                return false;
        } else if (x.kind == value::blank) {
            n = 0;
        } else {
            char buf[48];
            n = x.kind == value::written   ? written_chars(buf, x.bytes, c->decimals)
                : x.kind == value::integer ? integer_chars(buf, x.i)
                : x.kind == value::share   ? share_chars(buf, x.f)
                : c->format == 'f'         ? fixed_chars(buf, x.f, c->decimals)
                                           : 0;
            if (n == 0) {
                if (!put_library(at, c->width, c->right, x, c->format, c->decimals, n))
                    return false;
                continue;
            }
            if (!put_made(at, c->width, c->right, buf, n))
                return false;
        }
    }
    char *end = line;
    if (!p.cells.empty()) {
        const cell_plan &last = p.cells.back();
        end = line + last.offset + (last.right ? (size_t)last.width : n);
    }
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
