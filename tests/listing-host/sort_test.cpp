// --sort's parts: its column list, how two rows compare (numbers exactly,
// text by bytes, missing values last either way), the lead that settles most
// comparisons, the spool of records, and the sort in blocks, whose runs and
// merges of any depth give the order the whole table's sort gives.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delivery/pending_file.h"
#include "delivery/spool.h"
#include "procedure/row_source.h"
#include "procedure/sort_keys.h"
#include "procedure/sorted_runs.h"
#include "survey/chunked_rows.h"
#include "survey/survey.h"
#include "table_file.h"

namespace {

lh::table_shape surveyed(std::string &text) {
    lh::table_shape t;
    std::string error;
    EXPECT_TRUE(lh::survey(text, t, lh::read_rules(), error)) << error;
    return t;
}

// A table of one row a column, each column of a kind: whole numbers, doubles,
// numbers only exact decimals hold, text, and a heading that begins with -.
std::string kinds_table() {
    return "w,r,x,t,-n\n"
           "1,1.5,9007199254740993,a,1\n"
           "2,2.25,1.5,b,2\n";
}

struct list_case {
    const char *list;
    std::vector<std::pair<int, bool>> keys; // field, descending
};

TEST(sort_keys, a_list_names_columns_as_columns_does_and_a_dash_makes_one_descending) {
    std::string text = kinds_table();
    const lh::table_shape t = surveyed(text);
    const list_case cases[] = {
        {"w", {{0, false}}},
        {"-w", {{0, true}}},
        {"t,-1", {{3, false}, {0, true}}},
        {"2-4", {{1, false}, {2, false}, {3, false}}},
        {"-n", {{4, false}}}, // a heading that begins with -, ascending
        {"--n", {{4, true}}}, // and descending
        {"-5,r", {{4, true}, {1, false}}},
    };
    for (const list_case &c : cases) {
        std::vector<lh::sort_key> keys;
        std::string error;
        ASSERT_TRUE(lh::read_sort_keys(t, c.list, keys, error)) << c.list << ": " << error;
        ASSERT_EQ(keys.size(), c.keys.size()) << c.list;
        for (size_t k = 0; k < keys.size(); k++) {
            EXPECT_EQ(keys[k].field, c.keys[k].first) << c.list;
            EXPECT_EQ(keys[k].descending, c.keys[k].second) << c.list;
        }
    }
}

TEST(sort_keys, each_column_compares_by_its_type) {
    std::string text = kinds_table();
    const lh::table_shape t = surveyed(text);
    std::vector<lh::sort_key> keys;
    std::string error;
    ASSERT_TRUE(lh::read_sort_keys(t, "w,r,x,t", keys, error)) << error;
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].kind, 'w');
    EXPECT_EQ(keys[1].kind, 'r');
    EXPECT_EQ(keys[2].kind, 'x'); // shown as written, numbers still
    EXPECT_EQ(keys[3].kind, 't');
}

TEST(sort_keys, a_bad_list_is_refused_with_its_reason) {
    std::string text = kinds_table();
    const lh::table_shape t = surveyed(text);
    const std::pair<const char *, const char *> cases[] = {
        {"zz", "--sort: no column 'zz'"},
        {"-zz", "--sort: no column 'zz'"},
        {"9", "--sort: no column 9 (the table has 5)"},
        {"-", "--sort: '-' stands before no column in '-'"},
        {"w,-", "--sort: '-' stands before no column in 'w,-'"},
        {"w,,t", "--sort: an empty column reference in 'w,,t'"},
        {"-2-3", "--sort: '-' goes before a name or a number, not the range 2-3"},
        {"w,-1", "--sort: column 'w' is named twice"},
        {"1-2,r", "--sort: column 'r' is named twice"},
    };
    for (const auto &c : cases) {
        std::vector<lh::sort_key> keys;
        std::string error;
        EXPECT_FALSE(lh::read_sort_keys(t, c.first, keys, error)) << c.first;
        EXPECT_EQ(error, c.second) << c.first;
    }
}

// One column's values in the order they must come, equal neighbours marked.
struct ordered_column {
    const char *name;
    char kind;
    std::vector<std::string> values; // ascending; "" a missing value, last
    std::vector<bool> ties_next;     // values[i] ties with values[i + 1]
};

std::vector<ordered_column> ordered_columns() {
    return {
        {"whole",
         'w',
         {"-9223372036854775808", "-5000000000", "-1", "0", "7", "9223372036854775807", ""},
         {false, false, false, false, false, false}},
        {"real",
         'r',
         {"-1e308", "-2.5", "-0.0", "0", "1e-300", "0.1", "2.25", "1e308", ""},
         {false, false, true, false, false, false, false, false}},
        {"exact",
         'x',
         {"-1e400", "-12345678901234567891", "-12345678901234567890", "-1.5", "-1e-400", "-0", "0",
          "1e-400", "0.1", "0.10000000000000001", "1.5", "2.999999999999999999", "3", "3.000",
          "9007199254740992", "9007199254740993", "1e400", ""},
         {false, false, false, false, false, true, false, false, false, false, false, false, true,
          false, false, false, false}},
        {"text",
         't',
         {"007", "10", "7", "A", "Z", "a", "ab", "abc", "b", "\xc3\x84", "\xc3\xa9", "\xe6\xbc\xa2",
          "\xf0\x9f\x98\x80", ""},
         {false, false, false, false, false, false, false, false, false, false, false, false,
          false}},
    };
}

// Every pair of a column's values, through decode, compare and lead, in
// both directions.
TEST(sort_keys, numbers_compare_exactly_text_by_bytes_and_missing_values_come_last) {
    for (const ordered_column &oc : ordered_columns()) {
        // The missing value first: an empty line at the end is no row.
        const size_t n = oc.values.size();
        std::string text = std::string(oc.name) + "\n\n";
        for (size_t i = 0; i + 1 < n; i++)
            text += oc.values[i] + "\n";
        const lh::table_shape t = surveyed(text);
        ASSERT_EQ(t.rows, (long)n) << oc.name;
        for (bool descending : {false, true}) {
            std::vector<lh::sort_key> keys;
            std::string error;
            ASSERT_TRUE(lh::read_sort_keys(t, descending ? "-1" : "1", keys, error)) << error;
            ASSERT_EQ(keys[0].kind, oc.kind) << oc.name;
            const lh::row_order order(keys);
            // Cells of every row, their fields kept where the text holds them.
            std::vector<std::vector<std::string_view>> rows;
            lh::packed_rows in(text.data(), t);
            std::vector<std::string_view> row;
            for (long r = 0; r < t.rows; r++) {
                in.next(row);
                rows.push_back(row);
            }
            // Value i's cell; the missing value, the last, is the first row.
            std::vector<lh::key_cell> cells(n);
            std::vector<lh::decimal> exact(n);
            for (size_t i = 0; i < n; i++) {
                const size_t r = i + 1 < n ? i + 1 : 0;
                order.decode(rows[r].data(), &cells[i], &exact[i]);
            }
            // The rank each value must have: equal values share one.
            std::vector<int> rank(n);
            for (size_t i = 1; i < n; i++)
                rank[i] = rank[i - 1] + (oc.ties_next[i - 1] ? 0 : 1);
            for (size_t i = 0; i < n; i++) {
                for (size_t j = 0; j < n; j++) {
                    const bool missing_i = i == n - 1, missing_j = j == n - 1;
                    int want;
                    if (missing_i || missing_j)
                        want = missing_i == missing_j ? 0 : missing_i ? 1 : -1;
                    else
                        want = (rank[i] > rank[j]) - (rank[i] < rank[j]);
                    if (descending && !missing_i && !missing_j)
                        want = -want;
                    const int got = order.compare(&cells[i], &cells[j]);
                    EXPECT_EQ((got > 0) - (got < 0), want)
                        << oc.name << (descending ? " descending: " : ": ") << oc.values[i]
                        << " against " << oc.values[j];
                    const uint64_t li = order.lead(&cells[i]), lj = order.lead(&cells[j]);
                    if (li < lj) {
                        EXPECT_LT(got, 0) << oc.name << ": the lead of " << oc.values[i]
                                          << " puts it before " << oc.values[j];
                    }
                }
            }
        }
    }
}

TEST(spool, records_come_back_in_turn_as_often_as_asked) {
    lh::spool s;
    std::string error;
    ASSERT_TRUE(s.open(error)) << error;
    const std::vector<std::string> records = {"one", "", std::string("a\0b", 3),
                                              std::string(100000, 'x')};
    for (const std::string &r : records)
        ASSERT_TRUE(s.put(r.data(), r.size(), error)) << error;
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_TRUE(s.rewind(error)) << error;
        std::string got;
        for (const std::string &r : records) {
            ASSERT_TRUE(s.get(got, error)) << error;
            EXPECT_EQ(got, r);
        }
        EXPECT_FALSE(s.get(got, error));
        EXPECT_EQ(error, "");
    }
}

std::string random_table(std::mt19937 &rng, int rows) {
    std::string text = "g,n,x,t\n";
    for (int r = 0; r < rows; r++) {
        const int k = (int)(rng() % 10);
        text += std::string(1, (char)('a' + rng() % 3)) + ",";
        text += (k == 0 ? "" : std::to_string((int)(rng() % 40) - 20)) + ",";
        text +=
            (k == 1 ? "" : std::to_string((int)(rng() % 9)) + "." + std::to_string(rng() % 10)) +
            ",";
        text += "r" + std::to_string(r) + "\n";
    }
    return text;
}

std::vector<std::string> rows_of(lh::row_source &source, long rows) {
    std::vector<std::string> out;
    std::vector<std::string_view> row;
    std::string error;
    EXPECT_TRUE(source.start(error)) << error;
    for (long r = 0; r < rows; r++) {
        EXPECT_TRUE(source.next(row, error)) << error;
        std::string line;
        for (std::string_view f : row)
            line += std::string(f) + "|";
        out.push_back(line);
    }
    EXPECT_FALSE(source.next(row, error)) << "more rows than the table";
    EXPECT_EQ(error, "");
    return out;
}

// Runs of a few rows merged two or three at a time make many levels of
// merges; the rows must come out as the whole table's sort gives them, on
// every pass.
TEST(sorted_runs, merges_of_any_depth_give_the_whole_tables_order) {
    std::mt19937 rng(11);
    const char *const lists[] = {"g", "-n", "x,-g", "g,n,x", "-t"};
    for (int trial = 0; trial < 12; trial++) {
        const int rows = 1 + (int)(rng() % 300);
        const std::string text = random_table(rng, rows);
        const char *list = lists[trial % 5];
        std::string whole = text;
        const lh::table_shape wt = surveyed(whole);
        std::vector<lh::sort_key> keys;
        std::string error;
        ASSERT_TRUE(lh::read_sort_keys(wt, list, keys, error)) << error;
        const lh::row_order order(keys);
        lh::sorted_table_rows sorted(whole.data(), wt, order);
        const std::vector<std::string> want = rows_of(sorted, wt.rows);

        for (const long run_rows : {1L, 3L, 7L}) {
            for (const size_t fan_in : {size_t(2), size_t(3), size_t(16)}) {
                table_file f(text);
                lh::chunked_rows chunks(f.f, lh::table_form(), lh::read_rules(), run_rows);
                lh::table_shape t;
                ASSERT_TRUE(chunks.survey(t, error)) << error;
                lh::sorted_runs runs(chunks, t, order, run_rows, fan_in);
                ASSERT_TRUE(runs.sort(error)) << error;
                EXPECT_LE(runs.runs(), fan_in);
                for (int pass = 0; pass < 2; pass++)
                    EXPECT_EQ(rows_of(runs, t.rows), want)
                        << list << ", " << rows << " rows, runs of " << run_rows << ", " << fan_in
                        << " at a time, pass " << pass + 1;
            }
        }
    }
}

// The sort's pass reads the table a second time, and is checked as any
// such pass is.
TEST(sorted_runs, a_table_changed_before_the_sorts_pass_is_refused) {
    std::mt19937 rng(3);
    const std::string text = random_table(rng, 50);
    table_file f(text);
    lh::chunked_rows chunks(f.f, lh::table_form(), lh::read_rules(), 4);
    lh::table_shape t;
    std::string error;
    ASSERT_TRUE(chunks.survey(t, error)) << error;
    fseek(f.f, (long)text.find("r30"), SEEK_SET);
    fputs("q30", f.f);
    fflush(f.f);
    std::vector<lh::sort_key> keys;
    ASSERT_TRUE(lh::read_sort_keys(t, "t", keys, error)) << error;
    const lh::row_order order(keys);
    lh::sorted_runs runs(chunks, t, order, 4);
    EXPECT_FALSE(runs.sort(error));
    EXPECT_EQ(error, "the table changed while it was read");
}

// The rows a pass has read since the last drop_older stay where they lie,
// a block's worth and more, as a block's listing keeps them.
TEST(sorted_runs, rows_stay_until_the_next_drop) {
    std::mt19937 rng(5);
    const std::string text = random_table(rng, 500);
    table_file f(text);
    lh::chunked_rows chunks(f.f, lh::table_form(), lh::read_rules(), 10);
    lh::table_shape t;
    std::string error;
    ASSERT_TRUE(chunks.survey(t, error)) << error;
    std::vector<lh::sort_key> keys;
    ASSERT_TRUE(lh::read_sort_keys(t, "t", keys, error)) << error;
    const lh::row_order order(keys);
    lh::sorted_runs runs(chunks, t, order, 10);
    ASSERT_TRUE(runs.sort(error)) << error;
    ASSERT_TRUE(runs.start(error)) << error;
    std::vector<std::vector<std::string_view>> block;
    std::vector<std::vector<std::string>> copies;
    std::vector<std::string_view> row;
    for (long r = 0; r < t.rows; r++) {
        ASSERT_TRUE(runs.next(row, error)) << error;
        if (r % 37 == 0) {
            // A block ends: every row it read is as it was read.
            for (size_t i = 0; i < block.size(); i++)
                for (size_t j = 0; j < block[i].size(); j++)
                    ASSERT_EQ(std::string(block[i][j]), copies[i][j]) << "row " << r;
            runs.drop_older();
            const char *held = runs.held_text();
            ASSERT_TRUE(row[3].data() >= held && row[3].data() < held + runs.held_size())
                << "the last row lies in the bytes held";
            block.clear();
            copies.clear();
        }
        block.push_back(row);
        copies.emplace_back(row.begin(), row.end());
    }
}

} // namespace
