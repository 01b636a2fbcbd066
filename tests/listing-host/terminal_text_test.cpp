// Text as a listing shows it, where the quick path meets the careful one:
// one byte that needs a look, at every place in runs of plain text of every
// length around a word, must show and measure as it does on its own.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "rendering/terminal_text.h"

namespace {

struct piece {
    const char *name;
    std::string raw;
    std::string shown; // with line breaks kept
    int32_t width;
};

const piece pieces[] = {
    {"control", "\x1f", "\\x1f", 4},
    {"space", " ", " ", 1},
    {"tilde", "~", "~", 1},
    {"delete", "\x7f", "\\x7f", 4},
    {"backslash", "\\", "\\\\", 2},
    {"stray byte", "\x80", "\\x80", 4},
    {"C1 control", "\xc2\x85", "\\u0085", 6},
    {"two-byte letter", "\xc3\xa9", "\xc3\xa9", 1},
    {"wide letter", "\xe6\xbc\xa2", "\xe6\xbc\xa2", 2},
    {"line break", "\n", "\n", 0},
};

std::string shown(const std::string &raw, int32_t &width, bool keep_breaks = true) {
    std::string out(4 * raw.size() + 1, '\0');
    const char *end = lh::put_visible(&out[0], raw.data(), raw.size(), keep_breaks, width);
    out.resize((size_t)(end - out.data()));
    return out;
}

TEST(terminal_text, a_piece_anywhere_in_plain_runs) {
    const std::string letters = "abcdefghijklmnopq";
    for (const piece &p : pieces)
        for (size_t before = 0; before <= 9; before++)
            for (size_t after = 0; after <= 9; after++) {
                const std::string head = letters.substr(0, before), tail = letters.substr(0, after);
                const std::string raw = head + p.raw + tail;
                int32_t width = 0;
                EXPECT_EQ(shown(raw, width), head + p.shown + tail)
                    << p.name << " after " << before << ", before " << after;
                const int32_t want = (int32_t)(before + after) + p.width;
                EXPECT_EQ(width, want) << p.name << " after " << before;
                EXPECT_EQ(lh::raw_width(raw.data(), raw.size()), want) << p.name;
            }
}

// Every byte value at each place of an eight-byte word pair, line breaks
// escaped: the word test lets through exactly the printable ASCII bytes
// but the backslash.
TEST(terminal_text, every_byte_in_every_lane) {
    for (int b = 0; b < 256; b++)
        for (size_t at = 0; at < 8; at++) {
            std::string raw(8, 'x');
            raw[at] = (char)b;
            const bool plain = b >= 0x20 && b < 0x7f && b != '\\';
            int32_t width = 0;
            const std::string out = shown(raw, width, false);
            if (plain) {
                EXPECT_EQ(out, raw) << "byte " << b << " at " << at;
                EXPECT_EQ(width, 8) << "byte " << b << " at " << at;
            } else {
                EXPECT_NE(out, raw) << "byte " << b << " at " << at;
                EXPECT_EQ(out.substr(0, at), raw.substr(0, at)) << "byte " << b << " at " << at;
            }
        }
}

// The whole-text test, whose steps overlap at the end: at every length up
// to three of its longest steps and every place, one byte decides, as it
// does alone.
TEST(terminal_text, plain_text_is_decided_by_every_byte) {
    for (size_t n = 1; n <= 49; n++)
        for (size_t at = 0; at < n; at++)
            for (int b = 0; b < 256; b++) {
                std::string raw(n, 'x');
                raw[at] = (char)b;
                const bool plain = b >= 0x20 && b < 0x7f && b != '\\';
                EXPECT_EQ(lh::plain_text(raw.data(), n), plain)
                    << "byte " << b << " at " << at << " of " << n;
            }
    EXPECT_TRUE(lh::plain_text("", 0));
}

// Long texts go 64 bytes a step, then 16, the last 16 overlapping: lengths
// around each of those steps, a byte at each edge of the plain range (and
// the backslash inside it) at every place.
TEST(terminal_text, plain_text_decides_long_texts_by_every_byte) {
    const size_t lengths[] = {63, 64, 65, 79, 80, 81, 127, 128, 129, 143, 191, 192, 193, 207};
    const int bytes[] = {0x00, 0x09, 0x1f, 0x20, 0x21, 0x5b, 0x5c, 0x5d,
                         0x7e, 0x7f, 0x80, 0x9f, 0xc3, 0xfe, 0xff};
    for (size_t n : lengths)
        for (size_t at = 0; at < n; at++)
            for (int b : bytes) {
                std::string raw(n, 'x');
                raw[at] = (char)b;
                const bool plain = b >= 0x20 && b < 0x7f && b != '\\';
                EXPECT_EQ(lh::plain_text(raw.data(), n), plain)
                    << "byte " << b << " at " << at << " of " << n;
            }
}

} // namespace
