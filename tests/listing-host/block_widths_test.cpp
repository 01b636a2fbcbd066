// A long group's widths in blocks are measured from its rows' fields, with
// no capture: they must be those one listing of the group measures through
// the module, for every kind of value and option that makes a cell. And a
// number measured from its text must be as wide as the number read.
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing_lines.h"
#include "procedure/command_line.h"
#include "procedure/field_widths.h"
#include "procedure/list_table.h"
#include "survey/survey.h"
#include "table_file.h"

namespace {

// Fields of each column's kind, some empty: whole numbers in every written
// form, fixed places about to carry, numbers past a double's digits and in
// exponents (shown as written), and texts of other widths than bytes.
const std::vector<std::vector<std::string>> &kinds() {
    static const std::vector<std::vector<std::string>> all = {
        {"", "0", "-0", "+5", "7", "-12", "+0", "999", "-1000", "2147483647", "-2147483648"},
        {"", "5000000000", "-0", "+3", "9223372036854775807", "-9223372036854775808", "42"},
        {"", "9.99", "10.00", "-0.00", "+1.50", "-9.99", "0.50", "99.995", "1.5", "-100.00"},
        {"", "0.001", "-0.5", "12", "3.25", "-0.0", "1000000.1", ".5", "7."},
        {"", "1e-30", "2.5E12", "-3e5", "1.5", "7"},
        {"", "9007199254740993", "1.5", "-2.25", "10"},
        {"", "x", "longer text", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "e\xCC\x81", "tab\there",
         "\"q, r\"", "\"a\nb\"", "\"caf\xC3\xA9 au lait, or not\"", "\"\xEF\xBC\xA1\""},
    };
    return all;
}

// Groups of random lengths in the first column, then a column of each kind.
std::string kinds_table(std::mt19937 &rng) {
    std::string t = "g,whole,wide,fixed,places,exp,written,text\n";
    const int rows = 1 + (int)(rng() % 24);
    int group = 0;
    for (int r = 0; r < rows; r++) {
        group += rng() % 5 == 0;
        t += "g" + std::to_string(group);
        for (const std::vector<std::string> &kind : kinds())
            t += "," + kind[rng() % kind.size()];
        t += "\n";
    }
    return t;
}

const char *const numeric_columns[] = {"whole", "wide", "fixed", "places", "exp", "written"};

struct option_case {
    const char *name;
    std::function<void(lh::settings &, std::mt19937 &)> set;
};

const std::vector<option_case> &option_cases() {
    static const std::vector<option_case> all = {
        {"plain", [](lh::settings &, std::mt19937 &) {}},
        {"groups", [](lh::settings &s, std::mt19937 &) { s.by = "g"; }},
        {"totals", [](lh::settings &s, std::mt19937 &) { s.sum = "whole,fixed,written"; }},
        {"group totals",
         [](lh::settings &s, std::mt19937 &) { s.by = "g", s.sum = "wide,exp", s.count = true; }},
        {"share", [](lh::settings &s, std::mt19937 &rng) { s.share = numeric_columns[rng() % 6]; }},
        {"share by group",
         [](lh::settings &s, std::mt19937 &rng) {
             s.by = "g", s.share = numeric_columns[rng() % 6], s.sum = "fixed", s.count = true;
         }},
        {"max width",
         [](lh::settings &s, std::mt19937 &rng) { s.max_width = 1 + (int)(rng() % 6); }},
        {"max width, cut",
         [](lh::settings &s, std::mt19937 &rng) {
             s.max_width = 1 + (int)(rng() % 6), s.cut = true, s.by = "g";
         }},
        {"row numbers, keys",
         [](lh::settings &s, std::mt19937 &) { s.number = true, s.key = "text", s.count = true; }},
    };
    return all;
}

struct outcome {
    int status;
    std::string text; // the listing without its page breaks, or the error
};

outcome listed(const lh::settings &s, const std::string &table) {
    std::string listing, error;
    const int status = list_text(s, table, listing, error);
    return {status, status == lh::exit_ok ? without_page_breaks(listing) : error};
}

TEST(block_widths, blocks_take_the_widths_one_listing_measures) {
    std::mt19937 rng(2027);
    for (const option_case &c : option_cases()) {
        int listed_ok = 0;
        for (int trial = 0; trial < 40; trial++) {
            lh::settings s;
            s.line_width = 2000;
            s.page_lines = 1000;
            c.set(s, rng);
            const std::string table = kinds_table(rng);
            const outcome whole = listed(s, table);
            listed_ok += whole.status == lh::exit_ok;
            for (long n : {1L, 2L, 3L, 5L}) {
                s.block_rows = n;
                const outcome blocks = listed(s, table);
                EXPECT_EQ(blocks.status, whole.status) << c.name << ", blocks of " << n;
                EXPECT_EQ(blocks.text, whole.text) << c.name << ", blocks of " << n << "\n"
                                                   << table;
            }
            if (HasFailure())
                return;
        }
        // A share of a column with no number in it is refused: most list.
        EXPECT_GT(listed_ok, 20) << c.name;
    }
}

// Each column of a surveyed table measured field by field, with numbers
// read from their text where they show as written and read as numbers
// always.
TEST(block_widths, numbers_measured_from_their_text_are_as_wide_as_read) {
    std::mt19937 rng(11);
    int quick_columns = 0;
    for (int trial = 0; trial < 400; trial++) {
        // One kind of the numeric ones a column, mixed with another now and
        // then, so that formats and places vary.
        const int columns = 1 + (int)(rng() % 4);
        std::vector<std::pair<size_t, size_t>> mix(columns);
        for (auto &m : mix)
            m = {rng() % 6, rng() % 3 ? 6u : rng() % 6};
        std::string text;
        for (int j = 0; j < columns; j++)
            text += (j ? ",c" : "c") + std::to_string(j);
        text += "\n";
        for (int r = 0, rows = 1 + (int)(rng() % 12); r < rows; r++) {
            for (int j = 0; j < columns; j++) {
                const size_t kind = rng() % 4 || mix[j].second == 6 ? mix[j].first : mix[j].second;
                const std::vector<std::string> &k = kinds()[kind];
                text += (j ? "," : "") + k[rng() % k.size()];
            }
            text += "\n";
        }
        lh::table_shape t;
        std::string error;
        ASSERT_TRUE(lh::survey(text, t, lh::read_rules(), error)) << error;
        std::vector<lh::column> cols(1);
        cols.insert(cols.end(), t.cols.begin(), t.cols.end());
        lh::field_widths quick(cols, 80, 1, 0, (int32_t)t.rows),
            read(cols, 80, 1, 0, (int32_t)t.rows, false);
        lh::packed_rows in(text.data(), t);
        std::vector<std::string_view> row;
        for (long r = 0; r < t.rows; r++) {
            in.next(row);
            for (int v = 1; v <= columns; v++)
                if (!row[v - 1].empty() && cols[v].type != 'c') {
                    quick.number(v, cols[v].type, row[v - 1]);
                    read.number(v, cols[v].type, row[v - 1]);
                }
        }
        const std::vector<int32_t> a = quick.widths(columns), b = read.widths(columns);
        for (int v = 1; v <= columns; v++) {
            EXPECT_EQ(a[v], b[v]) << "column " << v << " (type " << cols[v].type << ", format "
                                  << cols[v].format << ")\n"
                                  << text;
            quick_columns += cols[v].type != 'c';
        }
        if (HasFailure())
            return;
    }
    EXPECT_GT(quick_columns, 300);
}

} // namespace
