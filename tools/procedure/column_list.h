// Column references on the command line: a list of names or numbers from 1,
// and ranges of numbers (`station,3-5,rain_mm`), resolved against a table's
// headings. A name comes first; one that is also the number of another
// column, or that two columns share, is refused as ambiguous.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_COLUMN_LIST_H
#define LUMZPRLS_TOOLS_PROCEDURE_COLUMN_LIST_H

#include <string>
#include <vector>

#include "survey/survey.h"

namespace lh {

// The columns `list` names, as indices from 0 in the order given. An empty
// item, an unknown name, a number out of range, a backward range or a column
// named twice is bad input: false, with `error` opening with `option` and
// naming the reference.
bool read_column_list(const table_shape &t, const std::string &list, const std::string &option,
                      std::vector<int> &out, std::string &error);

} // namespace lh

#endif
