// The HTML listing's rows, written in place from a plan made once a layout:
// each cell's markup made ahead and copied whole, its text after it. The
// renderer fills a row from its values; a page writer may fill it straight
// from where it keeps them, and both give the same bytes.
#ifndef LUMZPRLS_TOOLS_RENDERING_HTML_LINE_H
#define LUMZPRLS_TOOLS_RENDERING_HTML_LINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rendering/cell_text.h"
#include "rendering/pending_text.h"
#include "rendering/render.h"

namespace lh {
namespace html_line {

// The bytes the HTML escape changes in plain text (printable ASCII): only
// the markup characters can be among them.
constexpr uint32_t plain_marks(uint32_t x) {
    return bytes_between(x, 0x22, 0x27) | bytes_between(x, 0x3C, 0x3E);
}

// The markup before a row cell's text, the cell before closed, in a fixed
// size so that one copy of that size moves it.
struct cell_markup {
    char bytes[28] = {};
    uint8_t length = 0;
};

// Each cell of a panel's row as the plan writes it.
struct cell_plan {
    int variable;
    char format;
    int decimals;
    bool key;                  // left blank where the keys are not shown
    bool as_shown;             // its written numbers show as their own bytes
    const cell_markup *before; // and before[1] for a missing value
};

struct panel_plan {
    std::vector<cell_plan> cells;
    size_t keys = 0;                  // the first cells, the keys
    const cell_markup *end = nullptr; // closes the last cell and the row
    size_t room = 0;                  // the most a row of plain cells takes
    std::string headings[2];          // by keys shown, once the first page needs them
    bool headed[2] = {false, false};
};

// The row's opening tag by its mark, its length known: no strlen a line.
struct row_tag {
    const char *bytes;
    size_t length;
};
template <size_t N> constexpr row_tag tag_of(const char (&text)[N]) {
    return {text, N - 1};
}
inline row_tag row_open(row_mark mark) {
    return mark == row_mark::group   ? tag_of("<tr class=\"group\">")
           : mark == row_mark::total ? tag_of("<tr class=\"total\">")
                                     : tag_of("<tr>");
}

// A row's line: each cell's markup is copied whole and its text put after
// it, the cell's value read as cell(variable) gives it (a value or a
// reference to one); a text longer than a number asks for room of its own.
// A cell only the careful path can write goes to careful(out, plan, value),
// which writes it and says true, or says false: then nothing is kept and
// the line is false.
template <class Cells, class Careful>
bool put_line(pending_text &out, const panel_plan &p, const Cells &cell, bool keys_shown,
              const row_tag &open, const Careful &careful) {
    const size_t start = out.size();
    char *o = out.room(p.room);
    memcpy(o, open.bytes, open.length);
    o += open.length;
    // The keys come first: a line that leaves them blank gives them their
    // empty cells before the loop.
    const cell_plan *c = p.cells.data();
    const cell_plan *const stop = c + p.cells.size();
    if (!keys_shown)
        for (const cell_plan *const keys = c + p.keys; c != keys; c++) {
            memcpy(o, c->before[0].bytes, sizeof c->before[0].bytes);
            o += c->before[0].length;
        }
    for (; c != stop; c++) {
        const auto &x = cell(c->variable);
        const cell_markup &m = c->before[x.kind == value::missing];
        memcpy(o, m.bytes, sizeof m.bytes);
        o += m.length;
        char *end = nullptr;
        if (x.kind == value::text) {
            if (x.plain && none_marked<plain_marks>(x.bytes, x.length)) {
                if (x.length > number_room) {
                    out.commit(o);
                    o = out.room(p.room + x.length);
                }
                end = put_bytes(o, x.bytes, x.length);
            }
        } else {
            end = put_number(o, x, c->format, c->decimals, c->as_shown);
        }
        if (!end) {
            out.commit(o);
            if (!careful(out, *c, x)) {
                out.cut_to(start);
                return false;
            }
            end = out.room(p.room);
        }
        o = end;
    }
    memcpy(o, p.end->bytes, sizeof p.end->bytes);
    out.commit(o + p.end->length);
    return true;
}

} // namespace html_line
} // namespace lh

#endif
