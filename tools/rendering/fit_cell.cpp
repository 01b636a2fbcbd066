// Fitting a cell: one walk over its pieces, measuring each as it shows.
#include "rendering/fit_cell.h"

#include "rendering/terminal_text.h"

namespace lh {
namespace {

const char ellipsis[] = "\xE2\x80\xA6"; // one column wide

bool fits(const char *p, size_t n, int32_t width) {
    size_t start = 0;
    for (size_t i = 0; i <= n; i++)
        if (i == n || p[i] == '\n') {
            if (raw_width(p + start, i - start) > width)
                return false;
            start = i + 1;
        }
    return true;
}

// One line of the cell, without its break, appended to out.
void fit_line(const char *p, size_t n, int32_t width, bool cut, std::string &out) {
    if (cut && raw_width(p, n) > width) {
        // Room for the ellipsis; what is kept fills the rest.
        int32_t used = 0;
        for (size_t i = 0; i < n;) {
            const size_t len = piece_length(p + i, n - i);
            const int32_t w = raw_width(p + i, len);
            if (w > 0 && used + w > width - 1)
                break;
            out.append(p + i, len);
            used += w;
            i += len;
        }
        out += ellipsis;
        return;
    }
    // Lines break at the last space that leaves some text before it, so
    // words stay whole where they fit; otherwise between two pieces.
    size_t line_start = out.size(), space = std::string::npos;
    int32_t used = 0;
    for (size_t i = 0; i < n;) {
        const size_t len = piece_length(p + i, n - i);
        const int32_t w = raw_width(p + i, len);
        if (w > 0 && used > 0 && used + w > width) {
            if (p[i] == ' ') { // the space that overflows is the break
                out += '\n';
                line_start = out.size();
                used = 0;
                space = std::string::npos;
                i += len;
                continue;
            }
            if (space != std::string::npos) {
                out[space] = '\n';
                line_start = space + 1;
                used = raw_width(out.data() + line_start, out.size() - line_start);
            }
            if (used > 0 && used + w > width) { // no space, or what follows it is too wide
                out += '\n';
                line_start = out.size();
                used = 0;
            }
            space = std::string::npos;
        }
        if (p[i] == ' ' && out.size() > line_start)
            space = out.size();
        out.append(p + i, len);
        used += w;
        i += len;
    }
}

} // namespace

bool fit_cell(const char *p, size_t n, int32_t width, bool cut, std::string &out) {
    if (fits(p, n, width))
        return false;
    out.clear();
    size_t start = 0;
    for (size_t i = 0; i <= n; i++)
        if (i == n || p[i] == '\n') {
            if (start > 0)
                out += '\n';
            fit_line(p + start, i - start, width, cut, out);
            start = i + 1;
        }
    return true;
}

} // namespace lh
