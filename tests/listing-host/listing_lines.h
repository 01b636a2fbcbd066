// A listing read back as the tests compare it: its lines, each line as the
// words it holds, or its lines without its page breaks.
#ifndef LUMZPRLS_TESTS_LISTING_HOST_LISTING_LINES_H
#define LUMZPRLS_TESTS_LISTING_HOST_LISTING_LINES_H

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

inline std::vector<std::vector<std::string>> word_rows(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string &line : lines_of(text)) {
        std::istringstream in(line);
        rows.emplace_back();
        for (std::string w; in >> w;)
            rows.back().push_back(w);
    }
    return rows;
}

// A text listing of one panel without its page breaks: each page's title
// and the blank lines around its head dropped, and the head (a group's
// line, the headings) kept only where it differs from the page before's.
// A listing in blocks starts a page a block; without its page breaks it
// reads as one listing of the same rows at the same widths.
inline std::string without_page_breaks(const std::string &listing) {
    const std::vector<std::string> lines = lines_of(listing);
    const auto title = [&lines](size_t i) {
        return lines[i].rfind("(stdin): page ", 0) == 0 &&
               lines[i].find(", panel ") != lines[i].npos;
    };
    std::string out, last_head;
    for (size_t i = 0; i < lines.size();) {
        if (!title(i))
            return "not a page at line " + std::to_string(i + 1) + ":\n" + listing;
        std::string head;
        size_t at = i + 1;
        for (; at < lines.size() && !lines[at].empty(); at++)
            head += lines[at] + "\n";
        if (++at < lines.size())
            head += lines[at++] + "\n";
        size_t end = at;
        while (end < lines.size() && !title(end))
            end++;
        if (head != last_head)
            out += head;
        last_head = head;
        // The blank line that ends a page before the next.
        for (size_t k = at; k < (end < lines.size() ? end - 1 : end); k++)
            out += lines[k] + "\n";
        i = end;
    }
    return out;
}

#endif
