// Which renderer a listing uses, and what every format shares: the text of
// a value.
#include "rendering/render.h"

#include "rendering/number_text.h"
#include "rendering/terminal_text.h"

namespace lh {
namespace {

// Only the name is folded to lower case, and only A to Z, so `ending` must be given in lower case:
// "PAGE.HTM" matches ".htm".
bool ends_with(const std::string &name, const char *ending) {
    const std::string e = ending;
    // Without this the unsigned subtraction below would wrap and index outside a short name.
    if (name.size() < e.size())
        return false;
    for (size_t i = 0; i < e.size(); i++) {
        char c = name[name.size() - e.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != e[i])
            return false;
    }
    return true;
}

} // namespace

// A named format comes back unchecked and outranks the file's ending.
std::string format_for(const std::string &format, const std::string &output) {
    if (!format.empty())
        return format;
    return ends_with(output, ".html") || ends_with(output, ".htm") ? "html"
           : ends_with(output, ".md")                              ? "markdown"
                                                                   : "text";
}

std::unique_ptr<page_renderer> renderer_for(const std::string &format, const std::string &output) {
    const std::string f = format_for(format, output);
    if (f == "html")
        return html_renderer();
    if (f == "markdown")
        return markdown_renderer();
    // An unknown format name ends up here too, as text.
    return text_renderer();
}

std::string one_line_title(const page_head &head) {
    if (head.titles.empty())
        return head.title;
    std::string title;
    // The separator depends on the text so far, so empty leading titles leave none, while an empty
    // one between "A" and "B" gives "A /  / B".
    for (const std::string &t : head.titles)
        title += (title.empty() ? "" : " / ") + t;
    return title;
}

// The quick number paths first: they give the library's text, or nothing.
void append_cell_text(std::string &out, const value &v, char format, int decimals) {
    // Sized for fixed_chars and share_chars, which ask the most; a written number takes at most
    // widest_written, 40.
    char buf[48];
    size_t n = 0;
    switch (v.kind) {
    case value::integer:
        out.append(buf, integer_chars(buf, v.i));
        return;
    case value::real:
        // 0.125 to 2 places scales to 12.5, exactly halfway, so fixed_chars returns 0 and
        // real_text decides.
        if (format == 'f' && (n = fixed_chars(buf, v.f, decimals)) > 0)
            out.append(buf, n);
        else
            out += real_text(v.f, format, decimals);
        return;
    case value::written:
        // Nothing checks the length here: written_width must have accepted these digits for the
        // same `decimals`.
        out.append(buf, written_chars(buf, v.bytes, decimals));
        return;
    case value::share:
        if ((n = share_chars(buf, v.f)) > 0)
            out.append(buf, n);
        else
            out += share_text(v.f);
        return;
    case value::text:
        if (v.plain)
            out.append(v.bytes, v.length);
        else
            append_visible(out, v.bytes, v.length, true);
        return;
    case value::blank:
        return;
    default:
        out += '-';
    }
}

} // namespace lh
