// The Markdown listing's rows, written in place from a plan made once a
// layout: "| a | b |", each cell's text between bars. The renderer fills a
// row from its values; a page writer may fill it straight from where it
// keeps them, and both give the same bytes.
#ifndef LUMZPRLS_TOOLS_RENDERING_MARKDOWN_LINE_H
#define LUMZPRLS_TOOLS_RENDERING_MARKDOWN_LINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rendering/cell_text.h"
#include "rendering/pending_text.h"
#include "rendering/render.h"

namespace lh {
namespace markdown_line {

// The bytes the Markdown escape may change in plain text (printable ASCII):
// its punctuation, a few neighbours with it, which the careful path then
// passes as they are.
constexpr uint32_t plain_marks(uint32_t x) {
    return bytes_between(x, 0x21, 0x2A) | bytes_between(x, 0x3C, 0x3E) |
           bytes_between(x, 0x5B, 0x60) | bytes_between(x, 0x7C, 0x7E);
}
// Spaces at either end are escaped too.
inline bool as_written(const char *p, size_t n) {
    return n == 0 || (p[0] != ' ' && p[n - 1] != ' ');
}

// Each cell of a panel's row as the plan writes it.
struct cell_plan {
    int variable;
    char format;
    int decimals;
    bool right;    // a number, or right-aligned text: "---:" under its heading
    bool as_shown; // its written numbers show as their own bytes
};

struct panel_plan {
    std::vector<cell_plan> cells;
    size_t room = 0;     // the most a row of plain cells takes
    std::string head;    // its heading line and the alignment line under it
    std::vector<int> of; // its variables, twice each, plus one for "---:"
};

// "| a | b |": each cell's text between bars, its value read as
// cell(variable) gives it (a value or a reference to one). A cell only the
// careful path can write goes to careful(out, plan, value), which writes it
// and says true, or says false: then nothing is kept and the line is false.
template <class Cells, class Careful>
bool put_line(pending_text &out, const panel_plan &p, const Cells &cell, const Careful &careful) {
    const size_t start = out.size();
    char *o = out.room(p.room);
    if (p.cells.empty()) {
        memcpy(o, "|\n", 2);
        out.commit(o + 2);
        return true;
    }
    memcpy(o, "| ", 2);
    o += 2;
    for (const cell_plan &c : p.cells) {
        const auto &x = cell(c.variable);
        char *end = nullptr;
        if (x.kind == value::text) {
            if (x.plain && as_written(x.bytes, x.length) &&
                none_marked<plain_marks>(x.bytes, x.length)) {
                if (x.length > number_room) {
                    out.commit(o);
                    o = out.room(p.room + x.length);
                }
                end = put_bytes(o, x.bytes, x.length);
            }
        } else {
            end = put_number(o, x, c.format, c.decimals, c.as_shown);
        }
        if (!end) {
            out.commit(o);
            if (!careful(out, c, x)) {
                out.cut_to(start);
                return false;
            }
            end = out.room(p.room);
        }
        memcpy(end, " | ", 4);
        o = end + 3;
    }
    o[-1] = '\n';
    out.commit(o);
    return true;
}

} // namespace markdown_line
} // namespace lh

#endif
