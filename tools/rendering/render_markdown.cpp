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

// The heading lines made of a panel's variables, kept for the few ways a
// listing splits its panels: from group to group the splits come back, and
// a panel split as one before takes back what was made of it. `of` names
// the panel's variables and their alignment; the memory is cleared when the
// headings change.
class head_memory {
  public:
    // Keeps `head`, made of `of`, in place of the oldest kept; both are
    // left holding what that held.
    void keep(std::vector<int> &of, std::string &head) {
        entry *e;
        if (kept_.size() < most) {
            kept_.emplace_back();
            e = &kept_.back();
        } else {
            e = &kept_[next_];
            next_ = (next_ + 1) % most;
        }
        e->of.swap(of);
        e->head.swap(head);
        e->live = true;
    }
    // Takes back into `head` what was kept of `of`; false when nothing was.
    bool take(const std::vector<int> &of, std::string &head) {
        for (entry &e : kept_)
            if (e.live && e.of == of) {
                e.head.swap(head);
                e.live = false;
                return true;
            }
        return false;
    }
    void clear() {
        kept_.clear();
        next_ = 0;
    }

  private:
    static constexpr size_t most = 8;
    struct entry {
        std::vector<int> of;
        std::string head;
        bool live = false;
    };
    std::vector<entry> kept_;
    size_t next_ = 0;
};

// Each panel a page shows gets its own table, under its own heading; the
// tables of a single-pass page fill side by side as its rows come.
class markdown : public page_renderer {
  public:
    const std::vector<panel_plan> *markdown_plans() const override { return &plans_; }
    void lay_out(const page_layout &layout) override;

    // A table's name is escaped in pieces, as escaping the whole would: the
    // title with the colon after it, the page line (whose words and numbers
    // need none) and the group's line with the comma before it, the first
    // and last made once, not once a page.
    void page(pending_text &out, const page_head &head) override {
        close_page(out);
        const size_t shown = head.panel > 0 ? 1 : panels_;
        const std::string &title =
            head.titles.empty() ? head.title : (joined_ = one_line_title(head));
        const std::string &title_shown =
            title_.of(title, [](std::string &to, const std::string &t) { escape(to, t + ":"); });
        const std::string &group_shown = group_.of(
            head.group, [](std::string &to, const std::string &g) { escape(to, ", " + g); });
        if (tables_.size() < shown)
            tables_.resize(shown);
        waiting_ = shown;
        for (size_t k = 0; k < shown; k++) {
            pending_text &t = tables_[k];
            // Every table names its page, panel and group, as the text's
            // page line and group line do.
            t += "## ";
            if (!title.empty()) {
                t += title_shown;
                t += ' ';
            }
            if (shown == 1) {
                escape(t, head.where);
            } else {
                where_.assign("page ")
                    .append(std::to_string(head.page))
                    .append(", panel ")
                    .append(std::to_string(k + 1))
                    .append(" of ")
                    .append(std::to_string(shown));
                escape(t, where_);
            }
            if (!head.group.empty())
                t += group_shown;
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
    void plan_panel(panel_plan &p, const std::vector<int> &slice, const page_layout &layout,
                    bool head_kept);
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
    std::string where_;  // a table's page and panel
    std::string joined_; // the title lines as one
    shown_once title_, group_;
    head_memory memory_;  // heads of panels split another way since
    std::vector<int> of_; // a panel's variables, as its plan keeps them
    std::string careful_; // a cell's text on the careful path
    bool single_ = false;
    int tables_out_ = 0;
};

// A panel's cells in place. Its heading and alignment lines name its
// variables and their alignment, not their widths: they are kept while
// those and the headings are as before, or taken back from a panel of the
// same variables before, as from group to group they mostly are.
void markdown::plan_panel(panel_plan &p, const std::vector<int> &slice, const page_layout &layout,
                          bool head_kept) {
    p.cells.resize(slice.size());
    of_.clear();
    for (size_t k = 0; k < slice.size(); k++) {
        const column_look &look = layout.columns[slice[k]];
        p.cells[k] = cell_plan{slice[k], look.format, look.decimals, look.number || look.right,
                               look.as_shown};
        of_.push_back(2 * slice[k] + p.cells[k].right);
    }
    // "| " opens the row, " | " follows each cell, and a number's text.
    p.room = 4 + p.cells.size() * (4 + number_room);
    if (head_kept && of_ == p.of && !p.head.empty())
        return;
    if (head_kept && !p.head.empty())
        memory_.keep(p.of, p.head);
    p.of = of_;
    if (memory_.take(p.of, p.head))
        return;
    std::string &h = p.head;
    h = "\n\n|";
    for (const cell_plan &c : p.cells)
        h += heads_[c.variable];
    h += "\n|";
    for (const cell_plan &c : p.cells)
        h += c.right ? " ---: |" : " --- |";
    h += '\n';
}

// The plans' vectors and strings are kept from layout to layout: a listing
// a group lays out as many times as it has groups. A plan past the last
// layout's panels is older than it: its head is made again.
void markdown::lay_out(const page_layout &layout) {
    const bool same = layout.headings_stand(heads_version_, heads_.size());
    heads_.resize(layout.columns.size());
    for (size_t v = 1; v < layout.columns.size() && !same; v++) {
        heads_[v] = " ";
        escape(heads_[v], layout.columns[v].heading);
        heads_[v] += " |";
    }
    if (!same)
        memory_.clear();
    const size_t before = panels_;
    panels_ = layout.panels.size();
    if (plans_.size() < panels_)
        plans_.resize(panels_);
    for (size_t i = 0; i < panels_; i++)
        plan_panel(plans_[i], layout.panels[i], layout, same && i < before);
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
