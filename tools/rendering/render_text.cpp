// The listing as terminal text: each panel's cells padded to their columns,
// two spaces apart, under the page line and the headings. A row of one line
// is written in place from a plan made once a layout; a row whose cells
// need escapes, are of other widths or hold line breaks takes the careful
// path, a cell at a time.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "rendering/cell_text.h"
#include "rendering/number_text.h"
#include "rendering/render.h"
#include "rendering/terminal_text.h"
#include "rendering/text_line.h"

namespace lh {

namespace text_line {
__attribute__((noinline)) bool put_library(char *at, int32_t width, bool right, const value &x,
                                           char format, int decimals, size_t &n) {
    const std::string text =
        x.kind == value::share ? share_text(x.f) : real_text(x.f, format, decimals);
    n = text.size();
    return put_made(at, width, right, text.data(), n);
}
} // namespace text_line

namespace {

using text_line::cell_plan;
using text_line::panel_plan;

// Line k of a text (empty past its last line).
std::string line_of(const std::string &text, int k) {
    size_t start = 0;
    for (; k > 0; k--) {
        start = text.find('\n', start);
        if (start == std::string::npos)
            return std::string();
        start++;
    }
    size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void trim_right(std::string &line) {
    size_t end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
}

char *spaces(char *out, int32_t n) {
    for (; n > 0; n--)
        *out++ = ' ';
    return out;
}

// A column's heading split into its lines, each with its display width,
// made again only when the heading changes.
struct heading_text {
    std::string text;
    std::vector<std::string> lines;
    std::vector<int32_t> widths;
    int32_t simple = -1; // one line, a byte a column: its width; else -1
};

class text : public page_renderer {
  public:
    const std::vector<panel_plan> *text_plans() const override { return &plans_; }
    void lay_out(const page_layout &layout) override;
    void page(pending_text &out, const page_head &head) override;
    void row(pending_text &out, const row_cells &r) override;
    void no_rows(pending_text &out) override { out += "(no rows)\n"; }
    void set_careful(bool on) override { careful_ = on; }
    void page_end(pending_text &out, const std::vector<std::string> &footnotes) override;
    void end(pending_text &) override {}

  private:
    bool write_line(pending_text &out, const panel_plan &p, const value *values,
                    bool keys_shown) const;
    void write_slice(pending_text &out, const panel_plan &p, const value *values, bool keys_shown);
    void write_cell(pending_text &out, const cell_plan &c, const value &x, bool last) const;
    void put_padded(pending_text &out, const char *text, size_t n, int32_t width, bool right,
                    bool last) const;
    void put_cell(std::string &line, const cell_plan &c, const std::string &text, bool last) const;
    void heading_lines(std::string &out, const panel_plan &p, bool keys_shown) const;
    void simple_line(std::string &out, const panel_plan &p, bool keys_shown, bool rule) const;
    const std::string &headings(size_t panel, bool keys_shown);
    bool take_headings(const page_layout &layout);
    void plan_panel(panel_plan &p, const std::vector<int> &slice, const page_layout &layout,
                    bool headings_kept);

    bool rule_ = false;
    bool careful_ = false;
    std::vector<panel_plan> plans_; // by panel; those past panels_ kept for later layouts
    size_t panels_ = 0;
    std::vector<heading_text> heads_; // by variable
    unsigned heads_version_ = 0;      // the layout's heading_version they are of
    int pages_ = 0;
    std::vector<std::string> cells_; // scratch of rows with line breaks
    std::string line_;
};

// The headings' lines and widths, made again only where a heading changed;
// true when one did.
bool text::take_headings(const page_layout &layout) {
    const bool same = layout.headings_stand(heads_version_, heads_.size());
    heads_.resize(layout.columns.size());
    bool changed = false;
    for (size_t v = 0; v < layout.columns.size() && !same; v++) {
        heading_text &h = heads_[v];
        if (h.text == layout.columns[v].heading && !h.lines.empty())
            continue;
        changed = true;
        h.text = layout.columns[v].heading;
        h.lines.clear();
        h.widths.clear();
        size_t start = 0;
        for (size_t i = 0; i <= h.text.size(); i++)
            if (i == h.text.size() || h.text[i] == '\n') {
                h.lines.push_back(h.text.substr(start, i - start));
                h.widths.push_back(shown_width(h.text.data() + start, i - start));
                start = i + 1;
            }
        const bool simple = h.lines.size() == 1 && (int32_t)h.text.size() == h.widths[0];
        h.simple = simple ? h.widths[0] : -1;
    }
    return changed;
}

// A panel's cells in place; its headings are kept when the cells' places,
// their headings and the rule are as before, as they often are from group
// to group.
void text::plan_panel(panel_plan &p, const std::vector<int> &slice, const page_layout &layout,
                      bool headings_kept) {
    bool same = headings_kept && p.cells.size() == slice.size();
    p.cells.resize(slice.size());
    // Held in locals: the stores to the cells could alias the layout.
    const column_look *const looks = layout.columns.data();
    const heading_text *const heads = heads_.data();
    cell_plan *const cells = p.cells.data();
    const int *const vars = slice.data();
    const size_t size = slice.size(), keys = (size_t)std::max(layout.keys, 0);
    bool simple_headings = true;
    int32_t at = 0;
    for (size_t k = 0; k < size; k++) {
        const int v = vars[k];
        const column_look &look = looks[v];
        const int32_t width = std::max(look.width, 0);
        const bool key = k < keys;
        cell_plan &c = cells[k];
        // The headings show nothing of a column's number format.
        same = same && c.variable == v && c.offset == at && c.width == width &&
               c.right == look.right && c.key == key;
        c = {v, at, width, look.format, look.decimals, look.right, key, look.as_shown};
        const int32_t simple = heads[v].simple;
        simple_headings = simple_headings && simple >= 0 && simple <= width;
        at += width + 2;
    }
    p.keys = std::min(size, keys);
    p.simple_headings = simple_headings;
    if (!same)
        p.headed[0] = p.headed[1] = false;
    p.line = p.cells.empty() ? 0 : at - 2;
}

// The plans' vectors and strings are kept from layout to layout: a listing
// a group lays out as many times as it has groups.
void text::lay_out(const page_layout &layout) {
    const bool kept = !take_headings(layout) && rule_ == layout.rule;
    rule_ = layout.rule;
    const size_t before = panels_;
    panels_ = layout.panels.size();
    if (plans_.size() < panels_)
        plans_.resize(panels_);
    // A plan past the last layout's panels is older than it: made again.
    for (size_t i = 0; i < panels_; i++)
        plan_panel(plans_[i], layout.panels[i], layout, kept && i < before);
}

// The lines above the headings are put in one room: a page a group makes
// them as often as rows.
void text::page(pending_text &out, const page_head &head) {
    if (pages_++ > 0)
        out += '\n';
    for (const std::string &t : head.titles) {
        out += t;
        out += '\n';
    }
    const bool titled = !head.title.empty() && head.titles.empty();
    const bool grouped = !head.group.empty();
    char *o = out.room(head.title.size() + head.where.size() + head.group.size() + 5);
    if (titled) {
        o = put_bytes(o, head.title.data(), head.title.size());
        *o++ = ':';
        *o++ = ' ';
    }
    o = put_bytes(o, head.where.data(), head.where.size());
    *o++ = '\n';
    if (grouped) {
        o = put_bytes(o, head.group.data(), head.group.size());
        *o++ = '\n';
    }
    *o++ = '\n';
    out.commit(o);
    if (head.panel > 0)
        out += headings((size_t)head.panel - 1, true);
    else
        for (size_t s = 0; s < panels_; s++)
            out += headings(s, s == 0);
}

void text::page_end(pending_text &out, const std::vector<std::string> &footnotes) {
    if (footnotes.empty())
        return;
    out += '\n';
    for (const std::string &f : footnotes) {
        out += f;
        out += '\n';
    }
}

// Single-pass rows are blocks of every panel, kept apart by a blank line;
// the later panels of a block leave the keys' places blank.
void text::row(pending_text &out, const row_cells &r) {
    if (r.gap)
        out += '\n';
    const size_t first = r.panel > 0 ? (size_t)r.panel - 1 : 0;
    const size_t last = r.panel > 0 ? first + 1 : panels_;
    for (size_t s = first; s < last; s++) {
        const bool keys_shown = r.panel > 0 || s == 0;
        if (careful_ || !write_line(out, plans_[s], r.values, keys_shown))
            write_slice(out, plans_[s], r.values, keys_shown);
    }
}

bool text::write_line(pending_text &out, const panel_plan &p, const value *values,
                      bool keys_shown) const {
    return text_line::put_line(
        out, p, [values](int v) -> const value & { return values[v]; }, keys_shown);
}

// A cell's text, padded to its column's width, then the gap unless it is
// the last. The text is ASCII: a byte is a column.
void text::put_padded(pending_text &out, const char *text, size_t n, int32_t width, bool right,
                      bool last) const {
    char *o = out.room(n + (size_t)width + 2);
    if (right)
        o = spaces(o, width - (int32_t)n);
    for (size_t i = 0; i < n; i++)
        o[i] = text[i];
    o += n;
    if (!last) {
        if (!right)
            o = spaces(o, width - (int32_t)n);
        *o++ = ' ';
        *o++ = ' ';
    }
    out.commit(o);
}

// One cell of a one-line row by the careful path, straight into the text.
void text::write_cell(pending_text &out, const cell_plan &c, const value &x, bool last) const {
    char buf[48];
    size_t n = 0;
    switch (x.kind) {
    case value::text: {
        char *o = out.room(4 * (size_t)x.length + (size_t)c.width + 2);
        int32_t shown = 0;
        if (c.right) {
            o = spaces(o, c.width - raw_width(x.bytes, x.length));
            o = put_visible(o, x.bytes, x.length, true, shown);
        } else {
            o = put_visible(o, x.bytes, x.length, true, shown);
            if (!last)
                o = spaces(o, c.width - shown);
        }
        if (!last) {
            *o++ = ' ';
            *o++ = ' ';
        }
        out.commit(o);
        return;
    }
    case value::integer:
        n = integer_chars(buf, x.i);
        break;
    case value::written:
        n = written_chars(buf, x.bytes, c.decimals);
        break;
    case value::real:
    case value::share: {
        n = x.kind == value::share ? share_chars(buf, x.f)
            : c.format == 'f'      ? fixed_chars(buf, x.f, c.decimals)
                                   : 0;
        if (n == 0) { // only the library can tell
            const std::string slow =
                x.kind == value::share ? share_text(x.f) : real_text(x.f, c.format, c.decimals);
            put_padded(out, slow.data(), slow.size(), c.width, c.right, last);
            return;
        }
        break;
    }
    case value::blank:
        break;
    default:
        buf[0] = text_line::missing_text[0];
        n = 1;
    }
    put_padded(out, buf, n, c.width, c.right, last);
}

void text::put_cell(std::string &line, const cell_plan &c, const std::string &text,
                    bool last) const {
    int32_t pad = std::max(0, c.width - shown_width(text.data(), text.size()));
    if (c.right)
        line.append((size_t)pad, ' ');
    line += text;
    if (!c.right && !last)
        line.append((size_t)pad, ' ');
    if (!last)
        line += "  ";
}

// The careful path; a row's lines are as many as its tallest shown cell's:
// a key left blank takes none. Kept out of row(): inlined there, it cost the
// one-line rows of every listing instructions of their own.
__attribute__((noinline)) void text::write_slice(pending_text &out, const panel_plan &p,
                                                 const value *values, bool keys_shown) {
    const value blank = value::blank_value();
    int32_t lines = 1;
    for (const cell_plan &c : p.cells)
        if (values[c.variable].kind == value::text && (!c.key || keys_shown))
            lines = std::max<int32_t>(lines, values[c.variable].lines);
    const size_t size = p.cells.size();
    if (lines == 1) {
        const size_t start = out.size();
        for (size_t k = 0; k < size; k++) {
            const cell_plan &c = p.cells[k];
            write_cell(out, c, c.key && !keys_shown ? blank : values[c.variable], k + 1 == size);
        }
        while (out.size() > start && out.last() == ' ')
            out.cut_to(out.size() - 1);
        out += '\n';
        return;
    }
    cells_.resize(size);
    for (size_t k = 0; k < size; k++) {
        const cell_plan &c = p.cells[k];
        cells_[k].clear();
        if (!c.key || keys_shown)
            append_cell_text(cells_[k], values[c.variable], c.format, c.decimals);
    }
    for (int32_t n = 0; n < lines; n++) {
        line_.clear();
        for (size_t k = 0; k < size; k++)
            put_cell(line_, p.cells[k], line_of(cells_[k], n), k + 1 == size);
        trim_right(line_);
        out += line_;
        out += '\n';
    }
}

// A heading of several lines is aligned line by line, as a cell is; a key
// left blank takes no lines, as in a row. Each line is written in place at
// the end of `out`, its trailing spaces then cut.
void text::heading_lines(std::string &out, const panel_plan &p, bool keys_shown) const {
    if (p.simple_headings) {
        simple_line(out, p, keys_shown, false);
    } else {
        size_t lines = 1, bytes = 1;
        for (const cell_plan &c : p.cells) {
            bytes += (size_t)c.width + 2 + heads_[c.variable].text.size();
            if (!c.key || keys_shown)
                lines = std::max(lines, heads_[c.variable].lines.size());
        }
        const size_t size = p.cells.size();
        for (size_t n = 0; n < lines; n++) {
            const size_t start = out.size();
            out.resize(start + bytes);
            char *const first = &out[start];
            char *o = first;
            for (size_t k = 0; k < size; k++) {
                const cell_plan &c = p.cells[k];
                const heading_text &h = heads_[c.variable];
                const bool shown = !(c.key && !keys_shown) && n < h.lines.size();
                const int32_t pad = std::max(0, c.width - (shown ? h.widths[n] : 0));
                if (c.right)
                    o = spaces(o, pad);
                if (shown)
                    o = (char *)memcpy(o, h.lines[n].data(), h.lines[n].size()) + h.lines[n].size();
                if (k + 1 < size) {
                    if (!c.right)
                        o = spaces(o, pad);
                    o = spaces(o, 2);
                }
            }
            while (o > first && o[-1] == ' ')
                o--;
            *o++ = '\n';
            out.resize(start + (size_t)(o - first));
        }
    }
    if (rule_)
        simple_line(out, p, keys_shown, true);
}

// A line of spaces with each heading (or its rule of dashes) put in its
// place, as a one-line row is.
void text::simple_line(std::string &out, const panel_plan &p, bool keys_shown, bool rule) const {
    const size_t start = out.size();
    out.append((size_t)p.line + 1, ' ');
    char *const line = &out[start];
    for (const cell_plan &c : p.cells) {
        if (c.key && !keys_shown)
            continue;
        char *const at = line + c.offset;
        if (rule) {
            memset(at, '-', (size_t)c.width);
        } else {
            const std::string &h = heads_[c.variable].lines[0];
            put_bytes(c.right ? at + (c.width - (int32_t)h.size()) : at, h.data(), h.size());
        }
    }
    char *end = line + p.line;
    while (end > line && end[-1] == ' ')
        end--;
    *end = '\n';
    out.resize(start + (size_t)(end - line) + 1);
}

// Every page repeats its panels' headings: they are made once a layout.
const std::string &text::headings(size_t panel, bool keys_shown) {
    panel_plan &p = plans_[panel];
    if (!p.headed[keys_shown]) {
        p.headings[keys_shown].clear();
        heading_lines(p.headings[keys_shown], p, keys_shown);
        p.headed[keys_shown] = true;
    }
    return p.headings[keys_shown];
}

} // namespace

std::unique_ptr<page_renderer> text_renderer() {
    return std::make_unique<text>();
}

} // namespace lh
