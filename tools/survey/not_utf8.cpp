// The first byte of a table that is not UTF-8, by the rule the listing's
// escapes follow, found in the fields as the survey packed them.
#include "survey/not_utf8.h"

#include <algorithm>
#include <string_view>

#include "reading/csv.h"
#include "rendering/terminal_text.h"

namespace lh {
namespace {

// A byte from 0x80 up that starts no character is a piece of one byte.
const char *first_bad(const char *p, size_t n) {
    for (size_t i = 0; i < n;) {
        if ((unsigned char)p[i] < 0x80) {
            i++;
            continue;
        }
        const size_t len = piece_length(p + i, n - i);
        if (len == 1)
            return p + i;
        i += len;
    }
    return nullptr;
}

} // namespace

bool find_not_utf8(const char *packed, const table_shape &t, const line_map &lines,
                   not_utf8 &found) {
    // Every record before ends in one line end, and each line break inside
    // a quoted field is an LF in the packed text, where line ends are not.
    long record = 0;
    auto at = [&](const char *bad, size_t field, bool heading) {
        found.line = lines(1 + record + (long)std::count(packed, bad, '\n'));
        found.field = field;
        found.heading = heading;
        found.byte = (unsigned char)*bad;
        return true;
    };
    if (t.header) {
        packed_fields in(packed);
        for (size_t j = 0; j < t.header_fields; j++) {
            size_t size;
            const char *f = in.next(size);
            if (const char *bad = first_bad(f, size))
                return at(bad, j, true);
        }
        record++;
    }
    packed_rows rows(packed, t);
    std::vector<std::string_view> row;
    for (long r = 0; r < t.rows; r++, record++) {
        rows.next(row);
        for (size_t j = 0; j < row.size(); j++)
            if (const char *bad = first_bad(row[j].data(), row[j].size()))
                return at(bad, j, false);
    }
    return false;
}

std::string not_utf8_note(const not_utf8 &found, const std::vector<column> &cols) {
    static const char hex[] = "0123456789abcdef";
    const std::string where = found.heading
                                  ? "the name of column " + std::to_string(found.field + 1)
                                  : "column " + quoted_name(cols[found.field].name);
    return "line " + std::to_string(found.line) + ", " + where + ": byte 0x" +
           hex[found.byte >> 4] + hex[found.byte & 15] +
           " is not UTF-8; if the table is Latin-1, try --encoding latin-1";
}

} // namespace lh
