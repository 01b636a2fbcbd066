#include "procedure/listing_choice.h"

#include <algorithm>

#include "procedure/column_list.h"
#include "procedure/column_ref.h"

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
    // With no rows there is nothing to be numeric yet.
    if (t.cols[share_of].type == 'c' && t.rows > 0) {
        error = "--share: column " + quoted_name(t.cols[share_of].name) + " is not numeric";
        return false;
    }
    return true;
}

// The columns of --sum: numeric, shown, and no key, whose first place
// names the total row.
bool choose_sums(const settings &s, const table_shape &t, shown_columns &shown,
                 std::string &error) {
    if (!read_column_list(t, s.sum, "--sum", shown.summed, error))
        return false;
    for (int j : shown.summed) {
        const column &c = t.cols[j];
        const std::string name = "--sum: column " + quoted_name(c.name);
        if (c.as_written) {
            error = name + " is shown as text, as written: a double would change one of its "
                           "values, so it cannot be summed";
            return false;
        }
        if (c.type == 'c') {
            error = name + " is not numeric";
            return false;
        }
        const auto at = std::find(shown.fields.begin(), shown.fields.end(), j);
        if (at == shown.fields.end() || at - shown.fields.begin() < shown.keys) {
            error = name + " is not shown beside the key columns";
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

std::string group_name(const table_shape &t, const std::vector<int> &by,
                       const std::vector<std::string_view> &row) {
    std::string line;
    for (int j : by) {
        if (!line.empty())
            line += ", ";
        line += t.cols[j].name + "=" + (row[j].empty() ? std::string("-") : std::string(row[j]));
    }
    return line;
}

} // namespace lh
