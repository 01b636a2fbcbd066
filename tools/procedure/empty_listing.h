// The listing of a table with headings and no rows. The module's pages are
// drawn from its row list, which such a table never fills, so the host draws
// this one page itself, laid out as the reference host lays out pages.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_EMPTY_LISTING_H
#define LUMZPRLS_TOOLS_PROCEDURE_EMPTY_LISTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "survey/survey.h"

namespace lh {

// One page: the title line, every panel's headings (the key shown in the
// first), the rule under them when `rule`, and a line saying there are no
// rows. `columns` holds the variables from element 1.
std::string headings_page(const std::vector<column> &columns, const std::string &title,
                          int32_t line_width, bool rule);

} // namespace lh

#endif
