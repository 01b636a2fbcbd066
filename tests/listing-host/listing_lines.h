// A listing read back as the tests compare it: its lines, or each line as
// the words it holds.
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

#endif
