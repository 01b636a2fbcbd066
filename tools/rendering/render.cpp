// Which renderer a listing uses.
#include "rendering/render.h"

namespace lh {
namespace {

bool ends_with(const std::string &name, const char *ending) {
    const std::string e = ending;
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
    return nullptr;
}

} // namespace lh
