// find_char linked straight into the test: the counted search that builds the
// option code, with counts and zero bytes that no option text can reach.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "guarded_bytes.h"
#include "listing/find_char.h"

namespace {

struct find_case {
    const char *text;
    int32_t count;
    uint32_t character;
    int32_t index;
};

TEST(find_char, table) {
    const find_case cases[] = {
        {nullptr, 5, 'a', -1},
        {"abc", 0, 'a', -1},
        {"abc", -1, 'a', -1},
        {"abc", INT32_MIN, 'a', -1},
        {"abc", 2, 'c', -1},
        {"abc", 3, 'c', 2},
        {"aba", 3, 'a', 0},
        {"a\0b", 3, 'b', 2},  // a zero byte does not end the search
        {"a\0b", 3, 0, 1},    // and can itself be found
        {"abc", 3, 0x162, 1}, // only the low eight bits of the character count
        {"abc", 3, 0xffffff63, 2},
        {"\xe9x", 2, 0xe9, 0}, // bytes compare unsigned
        {"\xe9x", 2, (uint32_t)-23, 0},
        {"rR", 2, 'R', 1},
    };
    for (const find_case &k : cases)
        EXPECT_EQ(find_char(k.text, k.count, k.character), k.index)
            << (k.text ? k.text : "(null)") << " count " << k.count << " char " << k.character;
}

// Bytes that end where readable memory ends: a search over all of them,
// finding nothing, must not touch the next byte.
TEST(find_char, reads_only_the_counted_bytes) {
    guarded_bytes bytes(std::string("xyz\0w", 5));
    EXPECT_EQ(find_char(bytes.data(), 5, 'q'), -1);
    EXPECT_EQ(find_char(bytes.data(), 5, 'w'), 4);
    EXPECT_EQ(find_char(bytes.data() + 4, 1, 'w'), 0);
}

} // namespace
