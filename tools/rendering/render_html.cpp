// The listing as one self-contained HTML5 document: no script, nothing
// fetched, its style sheet inline. Each listing page is a <section> holding
// one table, and printing gives a sheet a page with the headings on each.
// Every text is escaped for HTML after the listing's own visible escapes, so
// a cell holding markup is only ever text.
#include "rendering/render.h"

namespace lh {
namespace {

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

void escape(std::string &out, const std::string &text) {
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

void cell(std::string &out, const char *tag, const rendered_cell &c, bool blank) {
    out += '<';
    out += tag;
    const bool right = c.number || c.right;
    if (right || (c.missing && !blank)) {
        out += " class=\"";
        out += c.number ? "n" : right ? "r" : "";
        if (c.missing && !blank)
            out += right ? " missing" : "missing";
        out += '"';
    }
    out += '>';
    if (!blank)
        escape(out, c.text);
    out += "</";
    out += tag;
    out += '>';
}

// A line of cells; a single-pass block leaves the repeated key blank, as
// the text listing does.
void line(std::string &out, const char *tag, const rendered_line &cells, const char *mark) {
    out += "<tr";
    out += mark;
    out += '>';
    for (const rendered_cell &c : cells)
        cell(out, tag, c, c.repeat);
    out += "</tr>\n";
}

class html : public page_renderer {
  public:
    void page(std::string &out, const std::string &title, int, const std::string &where,
              const std::vector<rendered_line> &headings) override {
        if (!started_) {
            out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
            escape(out, title);
            out += "</title>\n<style>\n";
            out += style_sheet;
            out += "</style>\n</head>\n<body>\n";
            started_ = true;
        }
        close_page(out);
        out += "<section>\n";
        if (!title.empty()) {
            out += "<h1>";
            escape(out, title);
            out += "</h1>\n";
        }
        out += "<p class=\"where\">";
        escape(out, where);
        out += "</p>\n<table>\n<thead>\n";
        for (const rendered_line &h : headings)
            line(out, "th", h, "");
        out += "</thead>\n";
        // Several panels a row: each row is a block of its own.
        blocks_ = headings.size() > 1;
        if (!blocks_)
            out += "<tbody>\n";
        open_ = true;
    }

    void row(std::string &out, const std::vector<rendered_line> &lines, row_mark mark) override {
        const char *m = mark == row_mark::group   ? " class=\"group\""
                        : mark == row_mark::total ? " class=\"total\""
                                                  : "";
        if (blocks_)
            out += "<tbody class=\"block\">\n";
        for (const rendered_line &l : lines)
            line(out, "td", l, m);
        if (blocks_)
            out += "</tbody>\n";
    }

    void end(std::string &out) override {
        close_page(out);
        out += "</body>\n</html>\n";
    }

  private:
    void close_page(std::string &out) {
        if (!open_)
            return;
        out += blocks_ ? "</table>\n</section>\n" : "</tbody>\n</table>\n</section>\n";
        open_ = false;
    }

    bool started_ = false;
    bool open_ = false;
    bool blocks_ = false;
};

} // namespace

std::unique_ptr<page_renderer> html_renderer() {
    return std::make_unique<html>();
}

} // namespace lh
