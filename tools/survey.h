// The survey of a table and the one column record it makes, which the
// reference host's routines read. The survey's promise: every number of a
// column shows, in that column's format, as the value written in the table;
// the reference host totals shares from the shown values on that promise.
#ifndef LUMZPRLS_TOOLS_SURVEY_H
#define LUMZPRLS_TOOLS_SURVEY_H

#include <cstdint>
#include <string>
#include <vector>

namespace lh {

// One column: its type, narrowed as its values are seen (i 32 bits, L 64
// bits, f a double, c text), and how the listing shows it. Every number is
// read as an exact decimal first, so the column knows the most places and
// digits any value has.
struct column {
    std::string name; // the heading
    char type = 'i';
    // 'c' text, 'i' whole number, 'f' fixed decimals, 'e' scientific, 'g' shortest number
    char format = 'c';
    int decimals = 0; // places for 'f'; digits after the point for 'e'
    size_t longest = 0;
    int64_t places = 0;     // most decimal places of a value, trailing zeros counted
    int64_t figures = 1;    // most significant digits of a value, trailing zeros counted
    int64_t int_digits = 1; // most digits ahead of the point in fixed form
    bool exponent = false;
    bool any = false;
    bool inexact = false; // numeric, but shown as text: a double would change a value
};

// How the table is written: its separator, and whether its first line names
// the columns (without, the headings are the column numbers from 1).
struct table_form {
    char delimiter = ',';
    bool header = true;
};

struct table_shape {
    std::vector<column> cols;
    bool header = true; // the first fields read are the headings, not a row
    long rows = 0;
    size_t packed = 0; // bytes of the fields, read in place
};

// The one reading of the table: check its form and infer the column types
// and formats. It leaves `text` as its fields back to back (csv_reader).
bool survey(std::string &text, table_shape &t, std::string &error,
            const table_form &form = table_form());

// The column a name, or a number from 1, stands for; -1 for none.
int find_column(const table_shape &t, const std::string &wanted);

inline std::string quoted_name(const std::string &name) {
    return "'" + name + "'";
}

} // namespace lh

#endif
