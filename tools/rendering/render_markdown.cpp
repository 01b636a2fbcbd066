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
void escape(std::string &out, const std::string &text) {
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

void line(std::string &out, const rendered_line &cells) {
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
    void page(std::string &out, const std::string &title, int page, const std::string &where,
              const std::vector<rendered_line> &headings) override {
        close_page(out);
        tables_.assign(headings.size(), std::string());
        for (size_t k = 0; k < headings.size(); k++) {
            std::string &t = tables_[k];
            std::string name = title.empty() ? "" : title + ": ";
            if (headings.size() == 1)
                name += where;
            else
                name += "page " + std::to_string(page) + ", panel " + std::to_string(k + 1) +
                        " of " + std::to_string(headings.size());
            t += "## ";
            escape(t, name);
            t += "\n\n";
            line(t, headings[k]);
            t += '|';
            for (const rendered_cell &h : headings[k])
                t += h.number || h.right ? " ---: |" : " --- |";
            t += '\n';
        }
        single_ = tables_.size() == 1;
        if (single_) // one panel: its rows need not wait
            close_page(out);
    }

    void row(std::string &out, const std::vector<rendered_line> &lines, row_mark) override {
        if (single_ && !lines.empty())
            line(out, lines[0]);
        else
            for (size_t k = 0; k < lines.size() && k < tables_.size(); k++)
                line(tables_[k], lines[k]);
    }

    void end(std::string &out) override { close_page(out); }

  private:
    void close_page(std::string &out) {
        for (const std::string &t : tables_) {
            if (tables_out_++ > 0)
                out += '\n';
            out += t;
        }
        tables_.clear();
    }

    std::vector<std::string> tables_; // waiting to be written
    bool single_ = false;
    int tables_out_ = 0;
};

} // namespace

std::unique_ptr<page_renderer> markdown_renderer() {
    return std::make_unique<markdown>();
}

} // namespace lh
