// Where a table read as UTF-8 holds a byte that is not: the listing shows
// every such byte as an escape, and a note names the first, whose table is
// likely in another encoding. Looked for only once a listing has shown one.
#ifndef LUMZPRLS_TOOLS_SURVEY_NOT_UTF8_H
#define LUMZPRLS_TOOLS_SURVEY_NOT_UTF8_H

#include <cstddef>
#include <string>
#include <vector>

#include "survey/survey.h"

namespace lh {

struct not_utf8 {
    long line = 0;        // of the table, from 1
    size_t field = 0;     // in its record, from 0
    bool heading = false; // in the header line
    unsigned char byte = 0;
};

// The first byte that is not UTF-8 in the fields a survey packed in `packed`
// as `t` records them, the header's included; false when there is none.
// Lines are the text's, mapped by `lines` to the table's.
bool find_not_utf8(const char *packed, const table_shape &t, const line_map &lines,
                   not_utf8 &found);

// "line 3, column 'city': byte 0xe9 is not UTF-8; if the table is Latin-1,
// try --encoding latin-1", the column named by `cols`, the table's.
std::string not_utf8_note(const not_utf8 &found, const std::vector<column> &cols);

} // namespace lh

#endif
