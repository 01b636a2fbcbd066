#include "procedure/column_list.h"

#include <algorithm>
#include <charconv>

#include "procedure/column_ref.h"

namespace lh {
namespace {

// A number from 1 written with digits alone; 0 for anything else.
long column_number(const std::string &text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text[0] == '0')
        return 0;
    long n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    return r.ec == std::errc() ? n : -1; // -1: too large for any table
}

bool has_name(const table_shape &t, const std::string &name) {
    return std::any_of(t.cols.begin(), t.cols.end(),
                       [&name](const column &c) { return c.name == name; });
}

bool in_table(const table_shape &t, long n) {
    return n >= 1 && n <= (long)t.cols.size();
}

} // namespace

bool read_column_list(const table_shape &t, const std::string &list, const std::string &option,
                      std::vector<int> &out, std::string &error) {
    out.clear();
    const std::string table_size = " (the table has " + std::to_string(t.cols.size()) + ")";
    size_t start = 0;
    for (;;) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        std::vector<int> named;
        const size_t dash = item.find('-');
        long a = 0, b = 0;
        if (item.empty()) {
            error = option + ": an empty column reference in " + quoted_name(list);
            return false;
        }
        if (has_name(t, item)) {
            // A name that is also another column's number, or two columns
            // of that name, is refused with both readings.
            std::string why;
            const int j = resolve_column(t.cols, item, why);
            if (j < 0) {
                error = option + ": " + why;
                return false;
            }
            named.push_back(j);
        } else if ((a = column_number(item)) != 0) {
            if (!in_table(t, a)) {
                error = option + ": no column " + item + table_size;
                return false;
            }
            named.push_back((int)a - 1);
        } else if (dash != std::string::npos && (a = column_number(item.substr(0, dash))) != 0 &&
                   (b = column_number(item.substr(dash + 1))) != 0) {
            if (!in_table(t, a) || !in_table(t, b)) {
                error = option + ": no column " + std::to_string(in_table(t, a) ? b : a) + " in " +
                        item + table_size;
                return false;
            }
            if (a > b) {
                error = option + ": the range " + item + " runs backwards";
                return false;
            }
            for (long n = a; n <= b; n++)
                named.push_back((int)n - 1);
        } else {
            error = option + ": no column " + quoted_name(item);
            return false;
        }
        for (int j : named) {
            if (std::find(out.begin(), out.end(), j) != out.end()) {
                error = option + ": column " + quoted_name(t.cols[j].name) + " is named twice";
                return false;
            }
            out.push_back(j);
        }
        if (comma == list.size())
            return true;
        start = comma + 1;
    }
}

} // namespace lh
