// The value store: a text kept in the lent bytes reads back as the same text
// copied into the store does, whatever way it is held (in its handle, by
// position, or with its length beside it when it is long), and a 32-bit
// whole number as the same number in 64 bits.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference_host/value_store.h"

namespace {

// A text of n bytes, plain but for what `shape` puts in at random places.
std::string generated_text(std::mt19937 &rng, size_t n, int shape) {
    static const char *const odd[] = {"\n", "\\", "\t", "\xc3\xa9", "\x7f"};
    std::string t;
    while (t.size() < n)
        t += (char)('a' + rng() % 26);
    for (int k = 0; shape > 0 && k < 3 && n > 0; k++)
        t.replace(rng() % n, 1, odd[(shape - 1 + k) % 5]);
    return t.substr(0, n);
}

void expect_same(const lh::value &a, const lh::value &b, const std::string &what) {
    ASSERT_EQ(a.kind, lh::value::text) << what;
    ASSERT_EQ(b.kind, a.kind) << what;
    EXPECT_EQ(std::string(b.bytes, b.length), std::string(a.bytes, a.length)) << what;
    EXPECT_EQ(b.plain, a.plain) << what;
    EXPECT_EQ(b.lines, a.lines) << what;
}

// Lengths on both sides of where a lent text starts keeping its length,
// and texts plain, escaped and of several lines.
TEST(value_store, lent_texts_read_back_as_copied_ones) {
    const size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 200, 255, 256, 257, 511, 4096, 9, 2};
    std::mt19937 rng(7);
    std::vector<std::string> texts;
    for (size_t n : lengths)
        for (int shape = 0; shape <= 5; shape++)
            texts.push_back(generated_text(rng, n, shape));
    std::string lent;
    std::vector<size_t> at;
    for (const std::string &t : texts) {
        at.push_back(lent.size());
        lent += t + '\0';
    }
    const std::vector<lh::column> columns(2);
    for (bool compact : {false, true}) {
        lh::value_store kept(columns, compact), copied(columns, compact);
        kept.lend(lent.data(), lent.size());
        for (size_t k = 0; k < texts.size(); k++) {
            const std::string &t = texts[k];
            const lh::text_look look = lh::look_of(t.data(), (uint32_t)t.size());
            const uint32_t in_place = kept.store_text(&lent[at[k]], (uint32_t)t.size(), look);
            const uint32_t copy = copied.store_text(t.data(), (uint32_t)t.size(), look);
            const std::string what = "text " + std::to_string(k) + " of " +
                                     std::to_string(t.size()) + " bytes, compact " +
                                     std::to_string(compact);
            expect_same(copied.at(copy), kept.at(in_place), what);
            EXPECT_EQ(kept.at(in_place).bytes, &lent[at[k]]) << what;
            EXPECT_EQ(kept.lines_at(in_place), copied.lines_at(copy)) << what;
            EXPECT_EQ(kept.width_of(1, in_place), copied.width_of(1, copy)) << what;
            EXPECT_EQ(kept.cell_text(1, in_place), copied.cell_text(1, copy)) << what;
        }
    }
}

// A 32-bit whole number, stored without 64-bit steps, is held and read back
// as the same number stored in 64 bits: on both sides of what a compact
// handle holds, and at the ends of 32 bits.
TEST(value_store, whole_numbers_in_32_bits_are_stored_as_in_64) {
    const int32_t numbers[] = {0,          1,          -1,         536870911,      536870912,
                               -536870912, -536870913, 2147483647, -2147483647 - 1};
    const std::vector<lh::column> columns(2);
    for (bool compact : {false, true})
        for (bool compactable : {false, true}) {
            lh::value_store narrow(columns, compact), wide(columns, compact);
            for (int32_t i : numbers) {
                const uint32_t a = narrow.store_whole(i, compactable);
                const uint32_t b = wide.store_whole((int64_t)i, compactable);
                const std::string what = std::to_string(i) + ", compact " +
                                         std::to_string(compact) + ", compactable " +
                                         std::to_string(compactable);
                EXPECT_EQ(a, b) << what;
                ASSERT_EQ(narrow.at(a).kind, lh::value::integer) << what;
                EXPECT_EQ(narrow.at(a).i, i) << what;
                EXPECT_EQ(narrow.cell_text(1, a), wide.cell_text(1, b)) << what;
            }
        }
}

} // namespace
