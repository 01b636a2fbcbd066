// The listing drawn in one format: terminal text, HTML or Markdown. The
// module's calls are the same in every format: the reference host's page
// writer hands a renderer the layout once it is known, then each page
// opening, each row's values and each page end, and the renderer chooses
// only the markup. Every format shows a value as the same text (cell_text).
#ifndef LUMZPRLS_TOOLS_RENDERING_RENDER_H
#define LUMZPRLS_TOOLS_RENDERING_RENDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rendering/pending_text.h"

namespace lh {

// A value as the store keeps it and a renderer is handed it. `blank` shows
// nothing at all: the place of a total row's number. `written` is a real
// shown from the digits the table wrote it with (written_chars).
struct value {
    enum kind_t : uint8_t { missing, integer, real, text, share, blank, written };
    kind_t kind = missing;
    bool plain = false;  // text: shows as its own bytes, a column each
    uint16_t lines = 1;  // text: lines it takes (it may hold line breaks)
    uint32_t length = 0; // text: its bytes
    union {
        int64_t i;
        double f;          // real; share: a fraction of the total
        const char *bytes; // text, NUL-terminated; written: its digits, the same
    };
    value() : i(0) {}
    static value integer_value(int64_t i) {
        value v;
        v.kind = integer;
        v.i = i;
        return v;
    }
    static value real_value(double f) {
        value v;
        v.kind = real;
        v.f = f;
        return v;
    }
    static value blank_value() {
        value v;
        v.kind = blank;
        return v;
    }
};

// The text of a value in a column of `format` ('c' text, 'i', 'f', 'e',
// 'g') and `decimals`, as every format shows it: visible escapes made,
// line breaks kept, "-" for a missing value.
void append_cell_text(std::string &out, const value &v, char format, int decimals);

// One column as every page of a layout shows it.
struct column_look {
    std::string heading; // as shown, line breaks kept (a label of several lines)
    int32_t width = 1;   // display columns
    char format = 'c';   // of its numbers, as append_cell_text takes it
    int decimals = 0;
    bool number = false;   // a numeric column: right-aligned, tabular figures
    bool right = false;    // right-aligned in the text listing
    bool as_shown = false; // its numbers written as they show: their text is their bytes
};

// The panels of a listing and how its columns show, once measured.
struct page_layout {
    std::vector<column_look> columns;     // by variable; element 0 unused
    std::vector<std::vector<int>> panels; // variables of each, the keys first
    int keys = 1;                         // the first `keys` of every panel
    bool rule = false;                    // a line of dashes under the headings
    unsigned panels_changes = 0;          // counts the times `panels` changed
    unsigned look_version = 0;            // what made its looks but their widths; 0: nothing known
    // Changes whenever a heading may have; 0: not known, so always may.
    unsigned heading_version = 0;
    // Whether headings a renderer made of `version`, `count` of them, still
    // stand; the renderer then takes the version as the one it has.
    bool headings_stand(unsigned &version, size_t count) const {
        const bool same =
            heading_version != 0 && heading_version == version && count == columns.size();
        version = heading_version;
        return same;
    }
};

// What opens a page, its texts as shown.
struct page_head {
    int page = 1;
    std::string title;               // the listing's name, when there are no titles
    std::vector<std::string> titles; // lines in place of the title
    std::string where;               // "page 2, panel 1 of 3"
    std::string group;               // the line naming the group listed, or empty
    int panel = 0;                   // the panel shown, from 1; 0: every panel
};

// A page's title as one line, as the formats other than text head a page:
// the title lines joined by " / ", or the listing's title.
std::string one_line_title(const page_head &head);

// A text as a format shows it, made again only when the text changes: a
// listing's title is the same on every page, a group's line on each of its
// pages.
class shown_once {
  public:
    // `make(shown, text)` appends the shown form of `text` to `shown`.
    template <class Make> const std::string &of(const std::string &text, Make make) {
        if (!made_ || text != raw_) {
            raw_ = text;
            shown_.clear();
            make(shown_, text);
            made_ = true;
        }
        return shown_;
    }

  private:
    std::string raw_, shown_;
    bool made_ = false;
};

// Rows that are not the table's own, such as group lines and totals, are
// marked so that a format can set them apart.
enum class row_mark { plain, group, total };

// One row of a page: the values of its variables, by variable.
struct row_cells {
    const value *values = nullptr;
    int panel = 0; // as page_head's
    row_mark mark = row_mark::plain;
    bool gap = false; // a single-pass block after another on its page
};

namespace text_line {
struct panel_plan;
}
namespace html_line {
struct panel_plan;
}
namespace markdown_line {
struct panel_plan;
}

class page_renderer {
  public:
    virtual ~page_renderer() = default;
    // A format's plans of its rows by panel (text_line.h, html_line.h,
    // markdown_line.h), which a page writer may fill straight from where it
    // keeps the values; null in the other formats.
    virtual const std::vector<text_line::panel_plan> *text_plans() const { return nullptr; }
    virtual const std::vector<html_line::panel_plan> *html_plans() const { return nullptr; }
    virtual const std::vector<markdown_line::panel_plan> *markdown_plans() const { return nullptr; }
    // Every row a cell at a time, for tests that hold the quick ways to the
    // careful one; only text has a quick way of its own apart from it.
    virtual void set_careful(bool) {}
    // A layout, before the first page that shows it.
    virtual void lay_out(const page_layout &layout) = 0;
    virtual void page(pending_text &out, const page_head &head) = 0;
    virtual void row(pending_text &out, const row_cells &row) = 0;
    // In place of the rows of a table that has none.
    virtual void no_rows(pending_text &out) = 0;
    // A page is over: its footnotes, as shown, end it.
    virtual void page_end(pending_text &out, const std::vector<std::string> &footnotes) = 0;
    // After the last page.
    virtual void end(pending_text &out) = 0;
};

std::unique_ptr<page_renderer> text_renderer();
std::unique_ptr<page_renderer> html_renderer();
std::unique_ptr<page_renderer> markdown_renderer();

// The format a listing is drawn in: the one named, else what the output
// file's name ends with (.html, .htm, .md), else text.
std::unique_ptr<page_renderer> renderer_for(const std::string &format, const std::string &output);
// The name of that format: "text", "html" or "markdown".
std::string format_for(const std::string &format, const std::string &output);

} // namespace lh

#endif
