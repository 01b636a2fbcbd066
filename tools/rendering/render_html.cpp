// The listing as one self-contained HTML5 document: no script, nothing
// fetched, its style sheet inline. Each listing page is a <section> holding
// one table, and printing gives a sheet a page with the headings on each.
// Every text is escaped for HTML after the listing's own visible escapes, so
// a cell holding markup is only ever text. A row is written in place from a
// plan made once a layout, its markup made ahead; a cell that needs escapes
// takes the careful path.
#include <algorithm>

#include "rendering/cell_text.h"
#include "rendering/html_line.h"
#include "rendering/render.h"

namespace lh {
namespace {

using html_line::cell_markup;
using html_line::cell_plan;
using html_line::panel_plan;
using html_line::row_open;
using html_line::row_tag;

const char style_sheet[] =
    "body{font:13px/1.4 \"DejaVu Sans Mono\",ui-monospace,monospace;margin:1.5em;"
    "color:#111;background:#fff}\n"
    "section{margin:0 0 2.5em}\n"
    "h1{font-size:1em;margin:0}\n"
    "p.where{margin:0 0 .6em}\n"
    "table{border-collapse:collapse;font-variant-numeric:tabular-nums}\n"
    "th,td{padding:.05em 1.2em .05em 0;text-align:left;vertical-align:top;white-space:pre}\n"
    "th:last-child,td:last-child{padding-right:0}\n"
    "thead tr:last-child th{border-bottom:1px solid #777}\n"
    ".n,.r{text-align:right}\n"
    "td.missing{color:#777}\n"
    "tbody.block+tbody.block tr:first-child td{padding-top:.7em}\n"
    "tr.group td{font-weight:bold}\n"
    "tr.total td{font-weight:bold;border-top:1px solid #777}\n"
    "@media print{body{margin:0}section{margin:0;break-after:page}"
    "section:last-child{break-after:auto}thead{display:table-header-group}"
    "tr{break-inside:avoid}}\n";

// The bytes escape() changes in any text; in plain text only
// html_line::plain_marks can be among them.
constexpr uint32_t marks(uint32_t x) {
    return high_bytes(x) | bytes_between(x, 0x00, 0x1F) | bytes_between(x, 0x22, 0x27) |
           bytes_between(x, 0x3C, 0x3E);
}
template <class Out> void escape(Out &out, const std::string &text) {
    if (none_marked<marks>(text.data(), text.size())) {
        out += text;
        return;
    }
    for (char c : text)
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '\n': // a cell's next line
            out += "<br>";
            break;
        default:
            out += c;
        }
}

// How a cell opens: its class says a number column, right-aligned text, a
// missing value.
const char *cell_class(bool number, bool right, bool missing) {
    return number  ? (missing ? " class=\"n missing\"" : " class=\"n\"")
           : right ? (missing ? " class=\"r missing\"" : " class=\"r\"")
                   : (missing ? " class=\"missing\"" : "");
}

cell_markup markup(const std::string &s) {
    cell_markup m;
    memcpy(m.bytes, s.data(), s.size());
    m.length = (uint8_t)s.size();
    return m;
}

// A column's class: none, a number column, right-aligned text.
int look_of(const column_look &look) {
    return look.number ? 1 : look.right ? 2 : 0;
}

// Every row cell's markup, made once: by whether a cell comes before it, by
// the column's class and by missing; and the row's end, by whether it has
// cells.
struct markups {
    cell_markup before[2][3][2];
    cell_markup end[2];
    markups() {
        for (int after = 0; after < 2; after++)
            for (int look = 0; look < 3; look++)
                for (int missing = 0; missing < 2; missing++)
                    before[after][look][missing] =
                        markup(std::string(after ? "</td>" : "") + "<td" +
                               cell_class(look == 1, look == 2, missing) + ">");
        end[0] = markup("</tr>\n");
        end[1] = markup("</td></tr>\n");
    }
};
const markups &all_markups() {
    static const markups m;
    return m;
}

// A column's heading cell, shown and left blank, made again only when its
// heading or class changes.
struct heading_cell {
    std::string shown, blank;
    int look = -1;
};

class html : public page_renderer {
  public:
    const std::vector<panel_plan> *html_plans() const override { return &plans_; }
    void lay_out(const page_layout &layout) override;

    void page(pending_text &out, const page_head &head) override {
        // The title lines make one heading here, and a group's line follows
        // the page line. Both are escaped once, not once a page.
        const std::string &title =
            head.titles.empty() ? head.title : (joined_ = one_line_title(head));
        const auto escaped = [](std::string &shown, const std::string &text) {
            escape(shown, text);
        };
        if (!started_) {
            out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
            escape(out, title);
            out += "</title>\n<style>\n";
            out += style_sheet;
            out += "</style>\n</head>\n<body>\n";
            started_ = true;
        }
        close_page(out, {});
        out += "<section>\n";
        if (!title.empty()) {
            out += "<h1>";
            out += title_.of(title, escaped);
            out += "</h1>\n";
        }
        out += "<p class=\"where\">";
        escape(out, head.where);
        if (!head.group.empty()) {
            out += ", ";
            out += group_.of(head.group, escaped);
        }
        out += "</p>\n<table>\n<thead>\n";
        const size_t shown = head.panel > 0 ? 1 : panels_;
        for (size_t k = 0; k < shown; k++)
            out += head.panel > 0 ? headings((size_t)head.panel - 1, true) : headings(k, k == 0);
        out += "</thead>\n";
        // Several panels a row: each row is a block of its own.
        blocks_ = shown > 1;
        if (!blocks_)
            out += "<tbody>\n";
        open_ = true;
    }

    void row(pending_text &out, const row_cells &r) override {
        const row_tag open = row_open(r.mark);
        if (blocks_)
            out += "<tbody class=\"block\">\n";
        if (r.panel > 0)
            write_line(out, plans_[(size_t)r.panel - 1], r.values, true, open);
        else
            for (size_t k = 0; k < panels_; k++)
                write_line(out, plans_[k], r.values, k == 0, open);
        if (blocks_)
            out += "</tbody>\n";
    }

    void no_rows(pending_text &out) override {
        out += blocks_ ? "<tbody>\n<tr><td>(no rows)</td></tr>\n</tbody>\n"
                       : "<tr><td>(no rows)</td></tr>\n";
    }

    void page_end(pending_text &out, const std::vector<std::string> &footnotes) override {
        close_page(out, footnotes);
    }

    void end(pending_text &out) override {
        close_page(out, {});
        out += "</body>\n</html>\n";
    }

  private:
    void write_line(pending_text &out, const panel_plan &p, const value *values, bool keys_shown,
                    const row_tag &open);
    void careful_cell(pending_text &out, const cell_plan &c, const value &x);
    const std::string &headings(size_t panel, bool keys_shown);
    bool take_headings(const page_layout &layout);
    void plan_panel(panel_plan &p, const std::vector<int> &slice, const page_layout &layout,
                    bool headings_kept);

    // The footnotes follow the table inside the page's section, so that a
    // printed sheet ends with them.
    void close_page(pending_text &out, const std::vector<std::string> &footnotes) {
        if (!open_)
            return;
        out += blocks_ ? "</table>\n" : "</tbody>\n</table>\n";
        for (const std::string &f : footnotes) {
            out += "<p class=\"footnote\">";
            escape(out, f);
            out += "</p>\n";
        }
        out += "</section>\n";
        open_ = false;
    }

    std::vector<panel_plan> plans_; // by panel; those past panels_ kept for later layouts
    size_t panels_ = 0;
    std::vector<heading_cell> heads_; // by variable
    unsigned heads_version_ = 0;      // the layout's heading_version they are of
    std::string careful_;             // a cell's text on the careful path
    std::string joined_;              // the title lines as one
    shown_once title_, group_;
    bool started_ = false;
    bool open_ = false;
    bool blocks_ = false;
};

// Each column's heading cell, made again only where its heading or class
// changed; true when one was.
bool html::take_headings(const page_layout &layout) {
    const bool same = layout.headings_stand(heads_version_, heads_.size());
    heads_.resize(layout.columns.size());
    bool changed = false;
    for (size_t v = 1; v < layout.columns.size(); v++) {
        const column_look &look = layout.columns[v];
        heading_cell &h = heads_[v];
        if (same && h.look == look_of(look))
            continue;
        changed = true;
        h.look = look_of(look);
        h.blank = std::string("<th") + cell_class(look.number, look.right, false) + ">";
        h.shown = h.blank;
        escape(h.shown, look.heading);
        h.shown += "</th>";
        h.blank += "</th>";
    }
    return changed;
}

// A panel's cells in place. Its headings name its variables, not their
// widths: they are kept while the variables, the keys and their heading
// cells are as before, as from group to group they mostly are.
void html::plan_panel(panel_plan &p, const std::vector<int> &slice, const page_layout &layout,
                      bool headings_kept) {
    const markups &m = all_markups();
    bool same = headings_kept && p.cells.size() == slice.size();
    p.cells.resize(slice.size());
    p.keys = std::min(slice.size(), (size_t)std::max(layout.keys, 0));
    for (size_t k = 0; k < slice.size(); k++) {
        const column_look &look = layout.columns[slice[k]];
        const cell_plan c{slice[k],      look.format,
                          look.decimals, (int)k < layout.keys,
                          look.as_shown, m.before[k > 0][look_of(look)]};
        same = same && p.cells[k].variable == c.variable && p.cells[k].key == c.key;
        p.cells[k] = c;
    }
    if (!same)
        p.headed[0] = p.headed[1] = false;
    p.end = &m.end[!slice.empty()];
    // The row's opening tag, each cell's markup and a number's text.
    p.room = 32 + sizeof p.end->bytes + slice.size() * (sizeof(cell_markup::bytes) + number_room);
}

// The plans' vectors and strings are kept from layout to layout: a listing
// a group lays out as many times as it has groups. A plan past the last
// layout's panels is older than it: its headings are made again.
void html::lay_out(const page_layout &layout) {
    const bool kept = !take_headings(layout);
    const size_t before = panels_;
    panels_ = layout.panels.size();
    if (plans_.size() < panels_)
        plans_.resize(panels_);
    for (size_t i = 0; i < panels_; i++)
        plan_panel(plans_[i], layout.panels[i], layout, kept && i < before);
}

void html::write_line(pending_text &out, const panel_plan &p, const value *values, bool keys_shown,
                      const row_tag &open) {
    html_line::put_line(
        out, p, [values](int v) -> const value & { return values[v]; }, keys_shown, open,
        [this](pending_text &to, const cell_plan &c, const value &x) {
            careful_cell(to, c, x);
            return true;
        });
}

__attribute__((noinline)) void html::careful_cell(pending_text &out, const cell_plan &c,
                                                  const value &x) {
    careful_.clear();
    append_cell_text(careful_, x, c.format, c.decimals);
    escape(out, careful_);
}

// Every page repeats its panels' headings: they are made once a layout.
const std::string &html::headings(size_t panel, bool keys_shown) {
    panel_plan &p = plans_[panel];
    std::string &h = p.headings[keys_shown];
    if (!p.headed[keys_shown]) {
        h = "<tr>";
        for (const cell_plan &c : p.cells)
            h += c.key && !keys_shown ? heads_[c.variable].blank : heads_[c.variable].shown;
        h += "</tr>\n";
        p.headed[keys_shown] = true;
    }
    return h;
}

} // namespace

std::unique_ptr<page_renderer> html_renderer() {
    return std::make_unique<html>();
}

} // namespace lh
