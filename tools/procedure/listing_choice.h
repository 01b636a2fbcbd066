// What a listing shows of a table, as the options choose it: the columns in
// their order, the key columns first, the groups' columns, the summed ones
// and the share. Every choice is checked against the survey before the
// module is loaded, so a bad one costs nothing.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_LISTING_CHOICE_H
#define LUMZPRLS_TOOLS_PROCEDURE_LISTING_CHOICE_H

#include <string>
#include <string_view>
#include <vector>

#include "procedure/command_line.h"
#include "survey/survey.h"

namespace lh {

// The table's columns as the listing shows them. Variable v (from 1) shows
// field fields[v - 1] of a row, or the row number where that is -1.
struct shown_columns {
    std::vector<int> fields;
    int keys = 1;            // variables 1 to keys open every panel
    std::vector<int> by;     // the group's columns, shown on its pages' group line
    std::vector<int> summed; // the fields of --sum
    int share_variable = 0;  // the deferred share of --share, the last variable; 0: none
    int count() const { return (int)fields.size(); }
};

// Chooses what `s` asks of the surveyed table `t` and gives its columns the
// names of --label; false, with `error` naming the option, when a choice
// does not fit the table.
bool choose_shown(const settings &s, table_shape &t, shown_columns &shown, std::string &error);

// The columns of the listing's variables (element 0 unused), named as they
// are headed.
std::vector<column> variable_columns(const table_shape &t, const shown_columns &shown);

// "region=North Fells, opened=1931": the group's values as written, over
// `line`, whose room is kept.
void group_name(const table_shape &t, const std::vector<int> &by,
                const std::vector<std::string_view> &row, std::string &line);

} // namespace lh

#endif
