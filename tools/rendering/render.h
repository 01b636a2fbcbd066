// The listing drawn in a format other than terminal text. The module's calls
// are the same in every format: the reference host hands a renderer each page
// opening and each row as the text listing would show them, and the renderer
// only chooses the markup around those texts.
#ifndef LUMZPRLS_TOOLS_RENDERING_RENDER_H
#define LUMZPRLS_TOOLS_RENDERING_RENDER_H

#include <memory>
#include <string>
#include <vector>

namespace lh {

// One cell (or heading) as the text listing shows it: visible escapes made,
// line breaks the cell's lines.
struct rendered_cell {
    std::string text;
    bool number = false;  // a numeric column: right-aligned, tabular figures
    bool right = false;   // right-aligned in the text listing
    bool missing = false; // no value: text is "-"
    bool repeat = false;  // a key again, which a single-pass block shows once
};

// The cells of one panel of a row, key first.
using rendered_line = std::vector<rendered_cell>;

// Rows that are not the table's own, such as group lines and totals, are
// marked so that a format can set them apart.
enum class row_mark { plain, group, total };

class page_renderer {
  public:
    virtual ~page_renderer() = default;
    // A listing page opens: the listing's title, its page and panel line
    // ("page 2, panel 1 of 3") and a heading line for each panel it shows
    // (several in a single-pass listing).
    virtual void page(std::string &out, const std::string &title, int page,
                      const std::string &where, const std::vector<rendered_line> &headings) = 0;
    // One row: a line of cells for each panel the page shows.
    virtual void row(std::string &out, const std::vector<rendered_line> &lines,
                     row_mark mark = row_mark::plain) = 0;
    // After the last row of the listing.
    virtual void end(std::string &out) = 0;
};

std::unique_ptr<page_renderer> html_renderer();
std::unique_ptr<page_renderer> markdown_renderer();

// The format a listing is drawn in: the one named, else what the output
// file's name ends with (.html, .htm, .md), else text. Null for text.
std::unique_ptr<page_renderer> renderer_for(const std::string &format, const std::string &output);
// The name of that format: "text", "html" or "markdown".
std::string format_for(const std::string &format, const std::string &output);

} // namespace lh

#endif
