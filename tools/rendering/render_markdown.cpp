// The listing as Markdown: a pipe table for each panel page, under a heading
// line naming the page and panel. Cells are escaped so that a CommonMark
// renderer with GFM tables reads each back as the text listing shows it.
#include "rendering/render.h"

namespace lh {
namespace {

bool word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Inline text that reads back as itself: ASCII punctuation that could open
// emphasis, code, links, HTML or entities is backslash-escaped ("_" only
// where it could open or close emphasis, so rain_mm stays as written), `|`
// too so it ends no cell, and spaces at either end, which a cell would
// lose, are character references. A line break is <br>, the one way a
// table cell holds lines.
template <class Out> void escape(Out &out, const std::string &text) {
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

template <class Out> void line(Out &out, const rendered_line &cells) {
    out += '|';
    for (const rendered_cell &c : cells) {
        out += ' ';
        escape(out, c.text);
        out += " |";
    }
    out += '\n';
}

// Each panel a page shows gets its own table, under its own heading; the
// tables of a single-pass page fill side by side as its rows come.
class markdown : public page_renderer {
  public:
    void lay_out(const page_layout &layout) override { layout_ = layout; }

    void page(pending_text &out, const page_head &head) override {
        close_page(out);
        const size_t shown = head.panel > 0 ? 1 : layout_.panels.size();
        const std::string title = one_line_title(head);
        tables_.assign(shown, std::string());
        for (size_t k = 0; k < shown; k++) {
            std::string &t = tables_[k];
            // Every table names its page, panel and group, as the text's
            // page line and group line do.
            std::string name = title.empty() ? "" : title + ": ";
            if (shown == 1)
                name += head.where;
            else
                name += "page " + std::to_string(head.page) + ", panel " + std::to_string(k + 1) +
                        " of " + std::to_string(shown);
            if (!head.group.empty())
                name += ", " + head.group;
            t += "## ";
            escape(t, name);
            t += "\n\n";
            rendered_headings(line_, layout_, head.panel > 0 ? (size_t)head.panel - 1 : k, true);
            line(t, line_);
            t += '|';
            for (const rendered_cell &h : line_)
                t += h.number || h.right ? " ---: |" : " --- |";
            t += '\n';
        }
        single_ = tables_.size() == 1;
        if (single_) // one panel: its rows need not wait
            close_page(out);
    }

    void row(pending_text &out, const row_cells &r) override {
        if (r.panel > 0) {
            rendered_cells(line_, layout_, (size_t)r.panel - 1, r.values, true);
            line(out, line_);
            return;
        }
        for (size_t k = 0; k < layout_.panels.size(); k++) {
            rendered_cells(line_, layout_, k, r.values, true);
            if (single_)
                line(out, line_);
            else if (k < tables_.size())
                line(tables_[k], line_);
        }
    }

    void no_rows(pending_text &out) override {
        if (single_)
            out += "| (no rows) |\n";
        for (std::string &t : tables_)
            t += "| (no rows) |\n";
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
    void close_page(pending_text &out) {
        for (const std::string &t : tables_) {
            if (tables_out_++ > 0)
                out += '\n';
            out += t;
        }
        tables_.clear();
    }

    page_layout layout_;
    rendered_line line_;              // kept from row to row, with its strings
    std::vector<std::string> tables_; // waiting to be written
    bool single_ = false;
    int tables_out_ = 0;
};

} // namespace

std::unique_ptr<page_renderer> markdown_renderer() {
    return std::make_unique<markdown>();
}

} // namespace lh
