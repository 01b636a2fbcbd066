// The headings-only page: the panels split by the line width as the
// reference host's layout splits them, from widths the headings alone set.
#include "procedure/empty_listing.h"

#include <algorithm>

#include "rendering/terminal_text.h"

namespace lh {
namespace {

// For a line of spaces only, find_last_not_of gives npos, and npos + 1 is 0, so the whole line is
// erased.
void trim_right(std::string &line) {
    line.erase(line.find_last_not_of(' ') + 1);
}

// Pads by the width shown, not by bytes, and adds the gap of two spaces between columns; the last
// column gets neither.
void put_heading(std::string &line, const std::string &text, int32_t width, bool last) {
    line += text;
    if (!last)
        line.append((size_t)std::max(0, width - shown_width(text.data(), text.size())) + 2, ' ');
}

} // namespace

std::string headings_page(const std::vector<column> &columns, const std::string &title,
                          int32_t line_width, bool rule) {
    // Element 0 is unused. At least one variable must be there, as widths[1] is read below
    // whatever the count.
    const int n = (int)columns.size() - 1;
    std::vector<std::string> names(columns.size());
    std::vector<int32_t> widths(columns.size(), 1);
    for (int v = 1; v <= n; v++) {
        names[v] = visible(columns[v].name);
        widths[v] = std::max(1, shown_width(names[v].data(), names[v].size()));
    }
    std::vector<std::vector<int>> panels;
    std::vector<int> slice{1};
    int32_t used = widths[1];
    for (int v = 2; v <= n; v++) {
        // A column too wide for the line still goes beside the key, so no panel but that of a
        // one-column table holds the key alone. With a line of 20, a key of 5 and two columns of
        // 6, the first makes 13, and the second would make 21 and opens a new panel.
        if (slice.size() > 1 && used + 2 + widths[v] > line_width) {
            panels.push_back(slice);
            slice.assign(1, 1);
            used = widths[1];
        }
        slice.push_back(v);
        used += 2 + widths[v];
    }
    panels.push_back(slice);

    std::string page = title.empty() ? "" : visible(title) + ": ";
    page += "page 1, ";
    page += panels.size() == 1 ? "panel 1 of 1" : "panels 1 to " + std::to_string(panels.size());
    page += "\n\n";
    for (size_t p = 0; p < panels.size(); p++) {
        std::string line, under;
        for (size_t k = 0; k < panels[p].size(); k++) {
            const int v = panels[p][k];
            // In later panels the key's text is left out but its width is still filled, so the
            // other columns start where they do in the first panel.
            const bool blank = k == 0 && p > 0, last = k + 1 == panels[p].size();
            put_heading(line, blank ? "" : names[v], widths[v], last);
            put_heading(under, blank ? "" : std::string((size_t)widths[v], '-'), widths[v], last);
        }
        trim_right(line);
        page += line + "\n";
        if (rule) {
            trim_right(under);
            page += under + "\n";
        }
    }
    return page + "(no rows)\n";
}

} // namespace lh
