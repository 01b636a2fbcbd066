// The listing as Markdown: a pipe table for each panel page, under a heading
// line naming the page and panel. Cells are escaped so that a CommonMark
// renderer with GFM tables reads each back as the text listing shows it. A
// row is written in place from a plan made once a layout; a cell that needs
// escapes takes the careful path.
#include "rendering/cell_text.h"
#include "rendering/markdown_line.h"
#include "rendering/render.h"

namespace lh {
namespace {

using markdown_line::as_written;
using markdown_line::cell_plan;
using markdown_line::panel_plan;
using markdown_line::plain_marks;

bool word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The bytes escape() may change in any text: those of plain text
// (markdown_line::plain_marks), line breaks and bytes past ASCII.
constexpr uint32_t marks(uint32_t x) {
    return high_bytes(x) | bytes_between(x, 0x00, 0x1F) | plain_marks(x);
}
// Inline text that reads back as itself: ASCII punctuation that could open
// emphasis, code, links, HTML or entities is backslash-escaped ("_" only
// where it could open or close emphasis, so rain_mm stays as written), `|`
// too so it ends no cell, and spaces at either end, which a cell would
// lose, are character references. A line break is <br>, the one way a
// table cell holds lines.
template <class Out> void escape(Out &out, const std::string &text) {
    if (as_written(text.data(), text.size()) && none_marked<marks>(text.data(), text.size())) {
        out += text;
        return;
    }
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == ' ' && (first == std::string::npos || i < first || i > last)) {
            out += "&#32;";
            continue;
        }
        switch (c) {
        case '\\':
        case '|':
        case '*':
        case '`':
        case '[':
        case ']':
        case '<':
        case '>':
        case '&':
        case '~':
        case '!':
            out += '\\';
            out += c;
            break;
        case '_':
            if (!(i > 0 && word_char(text[i - 1]) && i + 1 < text.size() && word_char(text[i + 1])))
                out += '\\';
            out += c;
            break;
        case '\n':
            out += "<br>";
            break;
        default:
            out += c;
        }
    }
}

// A line of text as a paragraph of its own: escaped as a cell is, and a
// backslash where its start could open a block (a heading, a list item, a
// rule), so that it reads back as itself.
void paragraph(pending_text &out, const std::string &text) {
    size_t guard = std::string::npos; // where the backslash goes
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        digits++;
    if (!text.empty() && (text[0] == '#' || text[0] == '-' || text[0] == '+'))
        guard = 0;
    else if (digits > 0 && digits < text.size() && (text[digits] == '.' || text[digits] == ')'))
        guard = digits;
    std::string shown;
    if (guard == std::string::npos) {
        escape(shown, text);
    } else {
        escape(shown, text.substr(0, guard));
        shown += '\\';
        escape(shown, text.substr(guard));
    }
    out += shown;
    out += '\n';
}

// Each panel a page shows gets its own table, under its own heading; the
// tables of a single-pass page fill side by side as its rows come.
class markdown : public page_renderer {
  public:
    const std::vector<panel_plan> *markdown_plans() const override { return &plans_; }
    void lay_out(const page_layout &layout) override;

    void page(pending_text &out, const page_head &head) override {
        close_page(out);
        const size_t shown = head.panel > 0 ? 1 : panels_;
        const std::string title = one_line_title(head);
        if (tables_.size() < shown)
            tables_.resize(shown);
        waiting_ = shown;
        for (size_t k = 0; k < shown; k++) {
            pending_text &t = tables_[k];
            // Every table names its page, panel and group, as the text's
            // page line and group line do.
            std::string &name = name_;
            name.clear();
            if (!title.empty())
                name.append(title).append(": ");
            if (shown == 1)
                name += head.where;
            else
                name.append("page ")
                    .append(std::to_string(head.page))
                    .append(", panel ")
                    .append(std::to_string(k + 1))
                    .append(" of ")
                    .append(std::to_string(shown));
            if (!head.group.empty())
                name.append(", ").append(head.group);
            t += "## ";
            escape(t, name);
            t += plans_[head.panel > 0 ? (size_t)head.panel - 1 : k].head;
        }
        single_ = shown == 1;
        if (single_) // one panel: its rows need not wait
            close_page(out);
    }

    void row(pending_text &out, const row_cells &r) override {
        if (r.panel > 0) {
            write_line(out, plans_[(size_t)r.panel - 1], r.values);
            return;
        }
        for (size_t k = 0; k < panels_; k++) {
            if (single_)
                write_line(out, plans_[k], r.values);
            else if (k < waiting_)
                write_line(tables_[k], plans_[k], r.values);
        }
    }

    void no_rows(pending_text &out) override {
        if (single_)
            out += "| (no rows) |\n";
        for (size_t k = 0; k < waiting_; k++)
            tables_[k] += "| (no rows) |\n";
    }

    // Each footnote a paragraph after the page's tables, a blank line apart.
    void page_end(pending_text &out, const std::vector<std::string> &footnotes) override {
        close_page(out);
        for (const std::string &f : footnotes) {
            out += '\n';
            paragraph(out, f);
        }
    }

    void end(pending_text &out) override { close_page(out); }

  private:
    void write_line(pending_text &out, const panel_plan &p, const value *values);
    void careful_cell(pending_text &out, const cell_plan &c, const value &x);

    void close_page(pending_text &out) {
        for (size_t k = 0; k < waiting_; k++) {
            if (tables_out_++ > 0)
                out += '\n';
            out.add(tables_[k].data(), tables_[k].size());
            tables_[k].clear();
        }
        waiting_ = 0;
    }

    std::vector<panel_plan> plans_; // by panel; those past panels_ kept for later layouts
    size_t panels_ = 0;
    std::vector<std::string> heads_;   // by variable: " heading |"
    unsigned heads_version_ = 0;       // the layout's heading_version they are of
    std::vector<pending_text> tables_; // the first waiting_ wait to be written
    size_t waiting_ = 0;
    std::string name_;    // a table's heading, as made
    std::string careful_; // a cell's text on the careful path
    bool single_ = false;
    int tables_out_ = 0;
};

// The plans' vectors and strings are kept from layout to layout: a listing
// a group lays out as many times as it has groups.
void markdown::lay_out(const page_layout &layout) {
    const bool same = layout.heading_version != 0 && layout.heading_version == heads_version_ &&
                      heads_.size() == layout.columns.size();
    heads_version_ = layout.heading_version;
    heads_.resize(layout.columns.size());
    for (size_t v = 1; v < layout.columns.size() && !same; v++) {
        heads_[v] = " ";
        escape(heads_[v], layout.columns[v].heading);
        heads_[v] += " |";
    }
    panels_ = layout.panels.size();
    if (plans_.size() < panels_)
        plans_.resize(panels_);
    for (size_t i = 0; i < panels_; i++) {
        panel_plan &p = plans_[i];
        p.cells.clear();
        for (int v : layout.panels[i]) {
            const column_look &look = layout.columns[v];
            p.cells.push_back(cell_plan{v, look.format, look.decimals});
        }
        // "| " opens the row, " | " follows each cell, and a number's text.
        p.room = 4 + p.cells.size() * (4 + number_room);
        std::string &h = p.head;
        h = "\n\n|";
        for (int v : layout.panels[i])
            h += heads_[v];
        h += "\n|";
        for (int v : layout.panels[i])
            h += layout.columns[v].number || layout.columns[v].right ? " ---: |" : " --- |";
        h += '\n';
    }
}

void markdown::write_line(pending_text &out, const panel_plan &p, const value *values) {
    markdown_line::put_line(
        out, p, [values](int v) -> const value & { return values[v]; },
        [this](pending_text &to, const cell_plan &c, const value &x) {
            careful_cell(to, c, x);
            return true;
        });
}

__attribute__((noinline)) void markdown::careful_cell(pending_text &out, const cell_plan &c,
                                                      const value &x) {
    careful_.clear();
    append_cell_text(careful_, x, c.format, c.decimals);
    escape(out, careful_);
}

} // namespace

std::unique_ptr<page_renderer> markdown_renderer() {
    return std::make_unique<markdown>();
}

} // namespace lh
