// What a column reference on the command line stands for: a heading, or a
// number from 1 for a position. A reference that fits two columns is refused
// with both readings, never settled by a guess.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_COLUMN_REF_H
#define LUMZPRLS_TOOLS_PROCEDURE_COLUMN_REF_H

#include <string>
#include <vector>

#include "survey/survey.h"

namespace lh {

// The column `ref` stands for (from 0), or -1 with `error` saying why: no
// such column, two columns of that name, or a name that is also the number
// of another column.
int resolve_column(const std::vector<column> &cols, const std::string &ref, std::string &error);

} // namespace lh

#endif
