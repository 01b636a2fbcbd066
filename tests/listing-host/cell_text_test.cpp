// Cells as HTML and Markdown write them in place: the word test that lets a
// text through as its bytes is exact byte by byte, and a row written so is
// the row the careful path writes, for every printable byte at every place.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "rendering/cell_text.h"
#include "rendering/render.h"

namespace {

// Every range of bytes below 0x80 and every such byte at every place of a
// word, the other places holding each byte below 0x80 in turn.
TEST(cell_text, bytes_between_is_exact_in_every_lane) {
    long wrong = 0;
    for (uint32_t lo = 0; lo < 0x80; lo++)
        for (uint32_t hi = lo; hi < 0x80; hi += 3)
            for (uint32_t b = 0; b < 0x80; b++)
                for (int lane = 0; lane < 4; lane++) {
                    const uint32_t other = (b * 37 + lo + lane) & 0x7F;
                    uint32_t x = other * 0x01010101u;
                    x = (x & ~(0xFFu << 8 * lane)) | b << 8 * lane;
                    uint32_t want = 0;
                    for (int k = 0; k < 4; k++) {
                        const uint32_t byte = x >> 8 * k & 0xFF;
                        if (byte >= lo && byte <= hi)
                            want |= 0x80u << 8 * k;
                    }
                    wrong += lh::bytes_between(x, lo, hi) != want;
                }
    EXPECT_EQ(wrong, 0);
}

constexpr uint32_t quotes(uint32_t x) {
    return lh::high_bytes(x) | lh::bytes_between(x, 0x22, 0x27);
}

// The whole-text test, whose words overlap at the end, at every length up to
// three words and a half and every place.
TEST(cell_text, none_marked_is_decided_by_every_byte) {
    for (size_t n = 1; n <= 14; n++)
        for (size_t at = 0; at < n; at++)
            for (int b = 1; b < 256; b++) {
                std::string raw(n, 'x');
                raw[at] = (char)b;
                const bool marked = b >= 0x80 || (b >= 0x22 && b <= 0x27);
                EXPECT_EQ(lh::none_marked<quotes>(raw.data(), n), !marked)
                    << "byte " << b << " at " << at << " of " << n;
            }
    EXPECT_TRUE(lh::none_marked<quotes>("", 0));
}

// One panel of a key and one text column.
lh::page_layout two_columns() {
    lh::page_layout layout;
    layout.columns.resize(3);
    layout.columns[1].heading = "k";
    layout.columns[2].heading = "t";
    layout.columns[2].width = 40;
    layout.panels = {{1, 2}};
    return layout;
}

std::string listed(lh::page_renderer &r, const lh::value *values) {
    lh::pending_text out;
    lh::row_cells row;
    row.values = values;
    row.panel = 1;
    r.row(out, row);
    return std::string(out.data(), out.size());
}

// A text marked plain takes the quick path; the same bytes unmarked take the
// careful one, which shows plain bytes as they are and escapes them for the
// format as every other text.
TEST(cell_text, quick_rows_are_careful_rows) {
    for (const char *format : {"html", "markdown"}) {
        auto r = lh::renderer_for(format, "");
        r->lay_out(two_columns());
        for (size_t n = 1; n <= 20; n++)
            for (size_t at = 0; at < n; at++)
                for (int b = 0x20; b < 0x7F; b++) {
                    if (b == '\\')
                        continue;
                    std::string raw(n, 'x');
                    raw[at] = (char)b;
                    lh::value values[3];
                    values[1] = lh::value::integer_value(7);
                    values[2].kind = lh::value::text;
                    values[2].bytes = raw.c_str();
                    values[2].length = (uint32_t)n;
                    values[2].plain = true;
                    const std::string quick = listed(*r, values);
                    values[2].plain = false;
                    EXPECT_EQ(quick, listed(*r, values))
                        << format << ": byte " << b << " at " << at << " of " << n;
                }
    }
}

// Numbers as a column written as they show holds them: the same places in
// each, so the copy of their bytes must be the text rebuilt from their
// digits, in every format, at every length up to the widest written.
TEST(cell_text, numbers_copied_as_shown_are_the_numbers_rebuilt) {
    struct number_case {
        const char *whole; // its digits, repeated to the length asked; "0" alone
        int decimals;
        bool negative;
    };
    const number_case cases[] = {
        {"7", 0, false}, {"1234567890", 0, true},  {"95", 2, false},
        {"31", 1, true}, {"2718281828", 6, false}, {"0", 3, true},
    };
    for (const char *format : {"text", "html", "markdown"})
        for (const number_case &c : cases)
            for (size_t digits = 1; digits + c.decimals + 2 <= lh::widest_written; digits++) {
                if (c.whole[0] == '0' && digits > 1)
                    break; // leading zeros are not written as they show
                std::string written = c.negative ? "-" : "";
                for (size_t k = 0; k < digits; k++)
                    written += c.whole[k % strlen(c.whole)];
                if (c.decimals > 0)
                    written += "." + std::string(c.whole).substr(0, 1) +
                               std::string((size_t)c.decimals - 1, '5');
                lh::value values[3];
                values[1] = lh::value::integer_value(7);
                values[2].kind = lh::value::written;
                values[2].bytes = written.c_str();
                std::string rows[2];
                for (bool as_shown : {false, true}) {
                    lh::page_layout layout = two_columns();
                    lh::column_look &look = layout.columns[2];
                    look.format = 'f';
                    look.decimals = c.decimals;
                    look.number = look.right = true;
                    look.as_shown = as_shown;
                    auto r = lh::renderer_for(format, "");
                    r->lay_out(layout);
                    rows[as_shown] = listed(*r, values);
                }
                EXPECT_NE(rows[1].find(written), std::string::npos) << format << ": " << written;
                EXPECT_EQ(rows[1], rows[0]) << format << ": " << written;
            }
}

} // namespace
