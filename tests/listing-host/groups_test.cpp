// Groups of listing-host: each run of equal by-values is a listing of its
// own through the module, its rows released to the one mark the host left
// pending, so the pool holds one group at a time.
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/call.h"
#include "host/pool.h"
#include "host/process.h"
#include "listing/records.h"
#include "listing_lines.h"
#include "procedure/list_table.h"

namespace {

using host::routine;

// Runs of g: a (3 rows), b (1), a again (2): not sorted, listed as it stands.
const char table[] = "g,name,v\n"
                     "a,p,1\n"
                     "a,q,3\n"
                     "a,r,4\n"
                     "b,s,5\n"
                     "a,t,2\n"
                     "a,u,6\n";

// What the module did with the pool and how many listings it finished.
struct pool_watch {
    std::vector<std::pair<uint32_t, uint32_t>> releases;
    size_t most_blocks = 0;
    int finishes = 0;
    std::vector<std::pair<uint32_t, uint32_t>> pending; // in the context at each capture
};

std::function<void(host::process &)> watch(std::shared_ptr<pool_watch> w) {
    return [w](host::process &p) {
        host::behaviour alloc = p.behaviour_of(routine::pool_alloc);
        p.on(routine::pool_alloc, [w, alloc](host::call &c) {
            const int32_t block = alloc(c);
            w->most_blocks = std::max(w->most_blocks, host::pool::from(c.arg(0))->blocks());
            return block;
        });
        host::behaviour release = p.behaviour_of(routine::pool_release);
        p.on(routine::pool_release, [w, release](host::call &c) {
            w->releases.emplace_back(c.arg(1), c.arg(2));
            return release(c);
        });
        host::behaviour check = p.behaviour_of(routine::entry_check);
        p.on(routine::entry_check, [w, check](host::call &c) {
            w->finishes += c.text == "zprlsep";
            if (c.text == "zprls") {
                const listing_context *ctx = c.ptr<listing_context>(0);
                w->pending.emplace_back(ctx->pending_mark_a, ctx->pending_mark_b);
            }
            return check(c);
        });
    };
}

TEST(groups, each_run_is_a_listing_of_its_own_from_a_new_page) {
    lh::settings s;
    s.by = "g";
    std::string listing, error;
    auto w = std::make_shared<pool_watch>();
    ASSERT_EQ(lh::run_listing(s, table, listing, error, watch(w)), lh::exit_ok) << error;
    const std::vector<std::string> lines = lines_of(listing);
    std::vector<std::string> groups;
    for (size_t i = 0; i + 3 < lines.size(); i++)
        if (lines[i].compare(0, 14, "(stdin): page ") == 0) {
            groups.push_back(lines[i + 1]);
            EXPECT_EQ(lines[i + 3], "name  v") << "the by-column is not shown";
        }
    EXPECT_EQ(groups, (std::vector<std::string>{"g=a", "g=b", "g=a"})) << listing;
    EXPECT_EQ(w->finishes, 3);
    // Every group went back to one mark, the one taken before any row.
    ASSERT_EQ(w->releases.size(), 3u);
    EXPECT_EQ(std::count(w->releases.begin(), w->releases.end(), w->releases[0]), 3);
    EXPECT_NE(w->releases[0].first, 0u);
    // The host left that mark pending before each group's first capture.
    const std::pair<uint32_t, uint32_t> none{0, 0};
    EXPECT_EQ(w->pending, (std::vector<std::pair<uint32_t, uint32_t>>{
                              w->releases[0], none, none, w->releases[0], w->releases[0], none}));
}

TEST(groups, the_pool_holds_the_largest_group_alone) {
    lh::settings s;
    s.by = "g";
    std::string listing, error;
    auto grouped = std::make_shared<pool_watch>(), largest = std::make_shared<pool_watch>();
    ASSERT_EQ(lh::run_listing(s, table, listing, error, watch(grouped)), lh::exit_ok) << error;
    // The first run, three rows, listed as a table of its own.
    ASSERT_EQ(lh::run_listing(s, "g,name,v\na,p,1\na,q,3\na,r,4\n", listing, error, watch(largest)),
              lh::exit_ok)
        << error;
    EXPECT_GT(largest->most_blocks, 0u);
    EXPECT_EQ(grouped->most_blocks, largest->most_blocks);
}

TEST(groups, shares_and_totals_are_the_groups_own) {
    lh::settings s;
    s.by = "g";
    s.share = "v";
    s.sum = "v";
    s.count = true;
    s.columns = "name,v";
    std::string listing, error;
    ASSERT_EQ(lh::run_listing(s, table, listing, error), lh::exit_ok) << error;
    // Each line as its words.
    const std::vector<std::vector<std::string>> rows = word_rows(listing);
    auto has = [&](const std::vector<std::string> &words) {
        return std::find(rows.begin(), rows.end(), words) != rows.end();
    };
    using words = std::vector<std::string>;
    EXPECT_TRUE(has(words{"p", "1", "12.50%"})) << listing; // of 1 + 3 + 4
    EXPECT_TRUE(has(words{"s", "5", "100.00%"})) << listing;
    EXPECT_TRUE(has(words{"u", "6", "75.00%"})) << listing; // of 2 + 6
    EXPECT_TRUE(has(words{"sum", "of,", "N", "=", "3", "8"})) << listing;
    EXPECT_TRUE(has(words{"sum", "of,", "N", "=", "2", "8"})) << listing;
    EXPECT_EQ(rows.back(), (words{"total,", "N", "=", "6", "21"})) << listing;
}

// A column the exactness check shows as written (no double holds
// 100000000000000000001) is totalled and shared as written, group by group:
// a total from doubles would lose the 1 that, beside 1.5, makes the first
// group's 2.5.
TEST(groups, shares_and_totals_of_numbers_shown_as_written) {
    lh::settings s;
    s.by = "g";
    s.share = "v";
    s.sum = "v";
    s.count = true;
    s.columns = "name,v";
    s.line_width = 200;
    std::string listing, error;
    ASSERT_EQ(lh::run_listing(s,
                              "g,name,v\n"
                              "a,p,100000000000000000001\n"
                              "a,q,-100000000000000000000\n"
                              "a,r,1.5\n"
                              "b,s,0.10000000000000001\n"
                              "a,t,2\n"
                              "a,u,\n",
                              listing, error),
              lh::exit_ok)
        << error;
    const std::vector<std::vector<std::string>> rows = word_rows(listing);
    auto has = [&](const std::vector<std::string> &words) {
        return std::find(rows.begin(), rows.end(), words) != rows.end();
    };
    using words = std::vector<std::string>;
    EXPECT_TRUE(has(words{"p", "100000000000000000001", "4.000e+21%"})) << listing;
    EXPECT_TRUE(has(words{"q", "-100000000000000000000", "-4.000e+21%"})) << listing;
    EXPECT_TRUE(has(words{"r", "1.5", "60.00%"})) << listing; // of 2.5
    EXPECT_TRUE(has(words{"sum", "of,", "N", "=", "3", "2.50000000000000000"})) << listing;
    EXPECT_TRUE(has(words{"s", "0.10000000000000001", "100.00%"})) << listing;
    EXPECT_TRUE(has(words{"sum", "of,", "N", "=", "1", "0.10000000000000001"})) << listing;
    EXPECT_TRUE(has(words{"u", "-", "-"})) << listing;
    EXPECT_TRUE(has(words{"sum", "of,", "N", "=", "2", "2.00000000000000000"})) << listing;
    EXPECT_EQ(rows.back(), (words{"total,", "N", "=", "6", "4.60000000000000001"})) << listing;
}

} // namespace
