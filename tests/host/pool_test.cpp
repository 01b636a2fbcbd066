// The host pool in both modes against a model of its blocks: random
// allocations, marks and releases, and after each step the same counts,
// zero-filled blocks that do not overlap, and owns() true exactly inside a
// live block.
#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/pool.h"

namespace {

struct model_block {
    unsigned char *p;
    uint32_t size;
};

void check_blocks(const host::pool &pool, const std::vector<model_block> &live) {
    size_t bytes = 0;
    for (size_t k = 0; k < live.size(); k++) {
        const model_block &b = live[k];
        bytes += b.size;
        ASSERT_TRUE(pool.owns(b.p, b.size)) << "block " << k;
        ASSERT_FALSE(pool.owns(b.p, (size_t)b.size + 1))
            << "block " << k << " reaches past its end";
        if (k > 0) {
            ASSERT_TRUE(b.p >= live[k - 1].p + live[k - 1].size || b.p + b.size <= live[k - 1].p);
        }
        for (uint32_t i = 0; i < b.size; i += i < 64 || i + 64 >= b.size ? 1 : 997)
            ASSERT_EQ(b.p[i], (unsigned char)(k * 7 + 1)) << "block " << k << " byte " << i;
    }
    EXPECT_EQ(pool.blocks(), live.size());
    EXPECT_EQ(pool.bytes(), bytes);
}

void random_run(bool arena, uint64_t seed) {
    SCOPED_TRACE(std::string(arena ? "arena" : "blocks") + ", seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    host::pool pool;
    pool.use_arena(arena);
    EXPECT_EQ(pool.arena(), arena);
    std::vector<model_block> live;
    std::vector<unsigned char *> gone; // released; owns() must not see them
    for (int step = 0; step < 3000; step++) {
        const unsigned op = (unsigned)(rng() % 100);
        if (op < 80) {
            // Mostly row-sized blocks, some empty, now and then one larger
            // than a chunk.
            const uint32_t size = op < 2    ? 0
                                  : op < 4  ? 70000 + (uint32_t)(rng() % 300000)
                                  : op < 40 ? 12
                                            : (uint32_t)(rng() % 64);
            unsigned char *p = (unsigned char *)pool.alloc(size);
            ASSERT_NE(p, nullptr);
            // Each block at its natural alignment: a size that is a
            // multiple of 8 could hold 8-byte fields.
            if (arena) {
                ASSERT_EQ((uintptr_t)p % (size % 8 == 0 ? 8 : 4), 0u) << "size " << size;
            }
            for (uint32_t i = 0; i < size; i++)
                ASSERT_EQ(p[i], 0) << "a new block of " << size << " is not zero at " << i;
            memset(p, (int)(live.size() * 7 + 1), size);
            live.push_back({p, size});
        } else if (op < 97) {
            uint32_t a, b;
            pool.mark(&a, &b);
            ASSERT_EQ(b, live.size());
            const uint32_t to = live.empty() ? 0 : (uint32_t)(rng() % (live.size() + 1));
            pool.release(a, to);
            for (size_t k = to; k < live.size(); k++)
                if (live[k].size)
                    gone.push_back(live[k].p);
            live.resize(to);
        } else {
            uint32_t a, b;
            pool.mark(&a, &b);
            pool.release(a + 1, 0);                // another pool's mark
            pool.release(a, (uint32_t)b + 1);      // beyond the end
            EXPECT_EQ(pool.blocks(), live.size()); // nothing released
        }
        if (step % 100 == 0 || op >= 80)
            check_blocks(pool, live);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_GT(pool.bad_releases, 0);
    for (unsigned char *p : gone) {
        bool reused = false;
        for (const model_block &b : live)
            reused |= p >= b.p && p < b.p + std::max<uint32_t>(b.size, 1);
        if (!reused) {
            EXPECT_FALSE(pool.owns(p, 1));
        }
    }
    uint32_t a, b;
    pool.mark(&a, &b);
    pool.release(a, 0);
    EXPECT_EQ(pool.blocks(), 0u);
    EXPECT_EQ(pool.bytes(), 0u);
}

TEST(pool, random_allocations_marks_and_releases) {
    for (uint64_t seed = 1; seed <= 3; seed++) {
        random_run(false, seed);
        random_run(true, seed);
    }
}

// Groups as a listing takes them: every group's blocks released to the one
// mark taken after the first blocks, small groups after large ones, so that
// the room a release keeps is taken again. Each new block is zero, and the
// blocks ahead of the mark keep their bytes.
TEST(pool, groups_released_to_one_mark) {
    for (bool arena : {false, true}) {
        SCOPED_TRACE(arena ? "arena" : "blocks");
        host::pool pool;
        pool.use_arena(arena);
        std::vector<model_block> live;
        for (uint32_t size : {40u, 12u, 3000u}) {
            unsigned char *p = (unsigned char *)pool.alloc(size);
            ASSERT_NE(p, nullptr);
            memset(p, (int)(live.size() * 7 + 1), size);
            live.push_back({p, size});
        }
        uint32_t a, b;
        pool.mark(&a, &b);
        std::mt19937_64 rng(7);
        for (int group = 0; group < 40; group++) {
            SCOPED_TRACE("group " + std::to_string(group));
            // Now and then a group of several chunks, mostly a few rows.
            const bool large = group % 9 == 4;
            const size_t rows = large ? 4000 : 1 + (size_t)(rng() % 40);
            for (size_t r = 0; r < rows; r++) {
                const uint32_t size = r % 5 == 0 ? 60 : 8 + (uint32_t)(rng() % 24);
                unsigned char *p = (unsigned char *)pool.alloc(size);
                ASSERT_NE(p, nullptr);
                for (uint32_t i = 0; i < size; i++)
                    ASSERT_EQ(p[i], 0) << "row " << r << " byte " << i;
                memset(p, (int)(live.size() * 7 + 1), size);
                live.push_back({p, size});
            }
            if (!large) // owns() walks every block: quadratic in a large group
                check_blocks(pool, live);
            pool.release(a, b);
            live.resize(b);
            check_blocks(pool, live);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        EXPECT_EQ(pool.bad_releases, 0);
    }
}

// Rows as the module takes them, a node then its slots, for several row
// widths: in arena mode each block lies where the one before it ends, at
// its own alignment, but where a chunk ends; and so again, zeroed, after a
// release to the first mark.
TEST(pool, rows_lie_back_to_back) {
    struct shape {
        uint32_t node, slots;
    };
    const shape shapes[] = {{12, 44}, {12, 48}, {24, 8}, {12, 4}, {16, 40}, {12, 0}};
    const size_t rows = 60000; // some megabytes: several chunks
    for (const shape &sh : shapes) {
        SCOPED_TRACE("node " + std::to_string(sh.node) + ", slots " + std::to_string(sh.slots));
        host::pool pool;
        pool.use_arena(true);
        uint32_t a, b;
        pool.mark(&a, &b);
        for (int round = 0; round < 2; round++) {
            std::vector<model_block> live;
            size_t breaks = 0; // blocks not where the one before ended
            for (size_t r = 0; r < rows; r++)
                for (uint32_t size : {sh.node, sh.slots}) {
                    unsigned char *p = (unsigned char *)pool.alloc(size);
                    ASSERT_NE(p, nullptr);
                    ASSERT_EQ((uintptr_t)p % (size % 8 == 0 ? 8 : 4), 0u);
                    if (!live.empty()) {
                        const model_block &last = live.back();
                        const uintptr_t end =
                            ((uintptr_t)last.p + std::max<uint32_t>(last.size, 1) + 3) & ~3u;
                        const uintptr_t align = size % 8 == 0 ? 8 : 4;
                        breaks += (uintptr_t)p != ((end + align - 1) & ~(align - 1));
                    }
                    for (uint32_t i = 0; i < size; i++)
                        ASSERT_EQ(p[i], 0) << "row " << r << " byte " << i;
                    memset(p, (int)(live.size() * 7 + 1), size);
                    live.push_back({p, size});
                }
            EXPECT_LT(breaks, 12u);
            EXPECT_EQ(pool.blocks(), 2 * rows);
            EXPECT_EQ(pool.bytes(), rows * (sh.node + sh.slots));
            EXPECT_TRUE(pool.owns(live.back().p, live.back().size));
            pool.release(a, b);
            EXPECT_EQ(pool.blocks(), 0u);
            EXPECT_EQ(pool.bytes(), 0u);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(pool, failing_allocation_and_mode_switch) {
    for (bool arena : {false, true}) {
        host::pool pool;
        pool.use_arena(arena);
        pool.fail_countdown = 3;
        EXPECT_NE(pool.alloc(8), nullptr);
        EXPECT_NE(pool.alloc(8), nullptr);
        EXPECT_EQ(pool.alloc(8), nullptr);
        EXPECT_EQ(pool.blocks(), 2u);
        EXPECT_EQ(pool.bytes(), 16u);
        EXPECT_NE(pool.alloc(8), nullptr);
        EXPECT_THROW(pool.use_arena(!arena), std::logic_error);
        uint32_t a, b;
        pool.mark(&a, &b);
        pool.release(a, 0);
        pool.use_arena(!arena);
        EXPECT_EQ(pool.arena(), !arena);
    }
}

} // namespace
