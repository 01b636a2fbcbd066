#include "procedure/listing_choice.h"

#include <algorithm>
#include <iterator>

#include "procedure/column_list.h"
#include "procedure/column_ref.h"
#include "survey/decimal.h"

namespace lh {

namespace {

// The key columns first, in their order, then the other columns chosen.
bool choose_columns(const settings &s, const table_shape &t, shown_columns &shown,
                    std::string &error) {
    std::vector<int> chosen, keys;
    if (!s.by.empty() && !read_column_list(t, s.by, "--by", shown.by, error))
        return false;
    if (s.columns.empty()) {
        for (size_t j = 0; j < t.cols.size(); j++)
            chosen.push_back((int)j);
    } else if (!read_column_list(t, s.columns, "--columns", chosen, error)) {
        return false;
    }
    if (!s.key.empty() && !read_column_list(t, s.key, "--key", keys, error))
        return false;
    // The group line names the by-columns: no panel repeats them.
    auto by = [&shown](int j) {
        return std::find(shown.by.begin(), shown.by.end(), j) != shown.by.end();
    };
    chosen.erase(std::remove_if(chosen.begin(), chosen.end(), by), chosen.end());
    keys.erase(std::remove_if(keys.begin(), keys.end(), by), keys.end());
    if (keys.empty() && chosen.empty()) {
        error = "--by: no column is left to show beside the groups' columns";
        return false;
    }
    if (keys.empty())
        keys.assign(chosen.begin(), chosen.begin() + 1);
    shown.fields.clear();
    if (s.number)
        shown.fields.push_back(-1);
    shown.fields.insert(shown.fields.end(), keys.begin(), keys.end());
    shown.keys = (int)shown.fields.size();
    for (int j : chosen) // a key is never repeated inside a panel
        if (std::find(keys.begin(), keys.end(), j) == keys.end())
            shown.fields.push_back(j);
    return true;
}

// A refusal of --sum or --share opens with the option and the column: its
// heading, or its number where it has none.
std::string refusal(const char *option, const table_shape &t, int j) {
    const std::string &name = t.cols[(size_t)j].name;
    return std::string(option) + " " + (name.empty() ? std::to_string(j + 1) : name) + ": ";
}

// What tables write for a value that is not there (NA, NULL, N/A, ...), in
// any case, and values of nothing but spaces: words --missing would take.
bool looks_missing(const std::string &value) {
    static const char *const words[] = {"na",  "n/a", "#n/a", "nan", "null", "none",
                                        "nil", "-",   "--",   "?",   "."};
    if (value.find_first_not_of(' ') == std::string::npos)
        return true;
    std::string lower = value;
    for (char &ch : lower)
        if (ch >= 'A' && ch <= 'Z')
            ch = (char)(ch - 'A' + 'a');
    return std::find(std::begin(words), std::end(words), lower) != std::end(words);
}

// The word as a shell reads it back: quoted unless it is plain.
std::string shell_word(const std::string &word) {
    const char plain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/.-";
    return word.find_first_not_of(plain) == std::string::npos ? word : "'" + word + "'";
}

// A column --sum or --share may take: every value a number (a table with
// no rows has none to refuse), each within the powers an exact total
// holds. Both options refuse in these words.
bool numbers_only(const char *option, const table_shape &t, int j, std::string &error) {
    const column &c = t.cols[(size_t)j];
    if (c.text_line > 0) {
        error = refusal(option, t, j) + "line " + std::to_string(c.text_line) + ", column " +
                std::to_string(j + 1) + " is \"" + c.text_value + "\", not a number";
        if (looks_missing(c.text_value))
            error += " (try --missing " + shell_word(c.text_value) + ")";
        return false;
    }
    // The exactness check keeps every other number within a double's range.
    if (c.as_written &&
        (c.int_digits - 1 > decimal_sum::highest_power || c.places > -decimal_sum::lowest_power)) {
        error = refusal(option, t, j) + "a value has digits beyond 10^" +
                std::to_string(decimal_sum::highest_power) + " or 10^" +
                std::to_string(decimal_sum::lowest_power) + ", past what an exact total holds";
        return false;
    }
    return true;
}

// The field of --share, -1 for none.
bool choose_share(const settings &s, const table_shape &t, int &share_of, std::string &error) {
    share_of = -1;
    if (s.share.empty())
        return true;
    share_of = resolve_column(t.cols, s.share, error);
    if (share_of < 0) {
        error = "--share: " + error;
        return false;
    }
    return numbers_only("--share", t, share_of, error);
}

// The columns of --sum: numbers, shown, and no key, whose first place
// names the total row. A column shown as written is summed as written.
bool choose_sums(const settings &s, const table_shape &t, shown_columns &shown,
                 std::string &error) {
    if (!read_column_list(t, s.sum, "--sum", shown.summed, error))
        return false;
    for (int j : shown.summed) {
        if (!numbers_only("--sum", t, j, error))
            return false;
        const auto at = std::find(shown.fields.begin(), shown.fields.end(), j);
        if (at == shown.fields.end() || at - shown.fields.begin() < shown.keys) {
            error = refusal("--sum", t, j) + "the column is not shown beside the key columns";
            return false;
        }
    }
    return true;
}

// --label NAME=TEXT for each label, on the columns as the survey named them.
bool apply_labels(const settings &s, table_shape &t, std::string &error) {
    for (const std::string &l : s.labels) {
        const size_t eq = l.find('=');
        std::string why;
        const int j = resolve_column(t.cols, l.substr(0, eq), why);
        if (j < 0) {
            error = "--label: " + why;
            return false;
        }
        t.cols[j].name = l.substr(eq + 1);
    }
    return true;
}

} // namespace

bool choose_shown(const settings &s, table_shape &t, shown_columns &shown, std::string &error) {
    int share_of = -1;
    if (!choose_columns(s, t, shown, error) || !choose_share(s, t, share_of, error))
        return false;
    if (!s.sum.empty() && !choose_sums(s, t, shown, error))
        return false;
    if (!apply_labels(s, t, error))
        return false;
    if (share_of >= 0) {
        shown.fields.push_back(share_of);
        shown.share_variable = shown.count();
    }
    return true;
}

std::vector<column> variable_columns(const table_shape &t, const shown_columns &shown) {
    column row_number;
    row_number.name = "#";
    row_number.format = 'i';
    const int n = shown.count();
    std::vector<column> columns(n + 1);
    for (int v = 1; v <= n; v++) {
        const int field = shown.fields[v - 1];
        columns[v] = field < 0 ? row_number : t.cols[field];
        if (v == shown.share_variable)
            columns[v].name = "share of " + columns[v].name;
    }
    return columns;
}

void group_name(const table_shape &t, const std::vector<int> &by,
                const std::vector<std::string_view> &row, std::string &line) {
    line.clear();
    for (int j : by) {
        if (!line.empty())
            line += ", ";
        line += t.cols[j].name;
        line += '=';
        if (row[j].empty())
            line += '-';
        else
            line.append(row[j].data(), row[j].size());
    }
}

} // namespace lh
