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

void escape(pending_text &out, const std::string &text) {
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

void cell(pending_text &out, const char *tag, const rendered_cell &c, bool blank) {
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
void line(pending_text &out, const char *tag, const rendered_line &cells, const char *mark) {
    out += "<tr";
    out += mark;
    out += '>';
    for (const rendered_cell &c : cells)
        cell(out, tag, c, c.repeat);
    out += "</tr>\n";
}

class html : public page_renderer {
  public:
    void lay_out(const page_layout &layout) override { layout_ = layout; }

    void page(pending_text &out, const page_head &head) override {
        // The title lines make one heading here, and a group's line follows
        // the page line.
        const std::string title = one_line_title(head);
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
            escape(out, title);
            out += "</h1>\n";
        }
        out += "<p class=\"where\">";
        escape(out, head.group.empty() ? head.where : head.where + ", " + head.group);
        out += "</p>\n<table>\n<thead>\n";
        const size_t shown = head.panel > 0 ? 1 : layout_.panels.size();
        lines_.resize(shown);
        for (size_t k = 0; k < shown; k++) {
            if (head.panel > 0)
                rendered_headings(lines_[k], layout_, (size_t)head.panel - 1, true);
            else
                rendered_headings(lines_[k], layout_, k, k == 0);
            line(out, "th", lines_[k], "");
        }
        out += "</thead>\n";
        // Several panels a row: each row is a block of its own.
        blocks_ = shown > 1;
        if (!blocks_)
            out += "<tbody>\n";
        open_ = true;
    }

    void row(pending_text &out, const row_cells &r) override {
        const char *m = r.mark == row_mark::group   ? " class=\"group\""
                        : r.mark == row_mark::total ? " class=\"total\""
                                                    : "";
        const size_t shown = r.panel > 0 ? 1 : layout_.panels.size();
        lines_.resize(shown);
        if (blocks_)
            out += "<tbody class=\"block\">\n";
        for (size_t k = 0; k < shown; k++) {
            if (r.panel > 0)
                rendered_cells(lines_[k], layout_, (size_t)r.panel - 1, r.values, true);
            else
                rendered_cells(lines_[k], layout_, k, r.values, k == 0);
            line(out, "td", lines_[k], m);
        }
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

    page_layout layout_;
    std::vector<rendered_line> lines_; // kept from row to row, with their strings
    bool started_ = false;
    bool open_ = false;
    bool blocks_ = false;
};

} // namespace

std::unique_ptr<page_renderer> html_renderer() {
    return std::make_unique<html>();
}

} // namespace lh
