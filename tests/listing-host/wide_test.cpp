// Wide listings: once the layout is known, each panel of a listing of many
// panels is listed again on its own. The pages must be the bytes of the
// listing that prints every panel from the one capture.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/call.h"
#include "host/process.h"
#include "procedure/list_table.h"
#include "reference_host/reference_host.h"
#include "table_file.h"

namespace {

using host::routine;

// A table of `columns` columns beside a group column g: text (some with a
// line break, some not ASCII), whole numbers, wide numbers, decimals, and
// empty fields, from a fixed seed.
std::string wide_table(int rows, int columns, uint32_t seed = 12345) {
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % 1000;
    };
    std::string t = "g";
    for (int c = 0; c < columns; c++)
        t += ",c" + std::to_string(c) + (c % 7 == 3 ? " long heading" : "");
    t += "\n";
    for (int r = 0; r < rows; r++) {
        t += r < rows / 3 ? "a" : r < rows / 2 ? "b" : "c";
        for (int c = 0; c < columns; c++) {
            const uint32_t x = next();
            t += ',';
            if (x % 17 == 0)
                continue; // missing
            switch (c % 5) {
            case 0:
                t += x % 11 == 0   ? "\"two\nlines\""
                     : x % 13 == 0 ? "caf\xc3\xa9"
                                   : "w" + std::to_string(x);
                break;
            case 1:
                t += std::to_string((int)x - 500);
                break;
            case 2:
                t += std::to_string(x) + "000000000000";
                break;
            case 3:
                t += std::to_string(x / 10) + "." + std::to_string(x % 10) + "5";
                break;
            default:
                t += std::string(x % 9 + 1, 'x');
            }
        }
        t += "\n";
    }
    return t;
}

// Nine columns c0 to c8 beside a group column g, as the cases above name
// them: reals written as they show beside reals written otherwise ("+5",
// "007.5", ".5", "-0.0", fewer places), whole numbers, and texts long
// enough that a line of them is padded cell by cell, a few of them not
// ASCII; empty fields; from a fixed seed.
std::string shapes_table(int rows, uint32_t seed = 777) {
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % 1000;
    };
    static const char *const odd[] = {"+5.25", "007.5", ".5", "-0.0", "12", "3.1", "-0.75"};
    std::string t = "g";
    for (int c = 0; c < 9; c++)
        t += ",c" + std::to_string(c);
    t += "\n";
    for (int r = 0; r < rows; r++) {
        t += r < rows / 2 ? "a" : "b";
        for (int c = 0; c < 9; c++) {
            const uint32_t x = next(), y = next();
            t += ',';
            if (x % 19 == 0)
                continue; // missing
            switch (c % 7) {
            case 1:
            case 4:
                t += (c == 4 && x % 3 ? "-" : "") + std::to_string(x) + "." +
                     std::to_string(y % 90 + 10);
                break;
            case 2:
            case 5:
                t += y % 4 == 0 ? odd[x % 7] : std::to_string(y) + "." + std::to_string(x % 10);
                break;
            case 6:
                t += std::to_string((int)x - 300);
                break;
            default:
                for (uint32_t k = 0; k < 20 + x % (c == 3 ? 300 : 60); k++)
                    t += k % 7 == 6 ? ' ' : (char)('a' + (x + k) % 26);
                if (y % 23 == 0)
                    t += "caf\xc3\xa9";
            }
        }
        t += "\n";
    }
    return t;
}

struct listed {
    std::string text;
    int listings = 0; // one-call finishes
};

listed list(lh::settings s, const std::string &table, int32_t split) {
    s.split_panels = split;
    listed out;
    int *listings = &out.listings;
    auto count = [listings](host::process &p) {
        host::behaviour check = p.behaviour_of(routine::entry_check);
        p.on(routine::entry_check, [listings, check](host::call &c) {
            *listings += c.text == "zprlsep";
            return check(c);
        });
    };
    std::string error;
    EXPECT_EQ(lh::run_listing(s, table, out.text, error, count), lh::exit_ok) << error;
    return out;
}

TEST(wide, each_panel_on_its_own_prints_the_same_pages) {
    const std::string table = wide_table(23, 30);
    struct option_case {
        const char *what;
        void (*set)(lh::settings &);
    } cases[] = {
        {"plain", [](lh::settings &) {}},
        {"row numbers, two keys",
         [](lh::settings &s) {
             s.number = true;
             s.key = "c0,c1";
         }},
        {"groups with totals",
         [](lh::settings &s) {
             s.by = "g";
             s.sum = "c1,c8";
             s.count = true;
         }},
        {"share", [](lh::settings &s) { s.share = "c8"; }},
        {"wrapped cells", [](lh::settings &s) { s.max_width = 4; }},
        {"titles, footnotes, options",
         [](lh::settings &s) {
             s.titles = {"First", "Second"};
             s.footnotes = {"end"};
             s.has_options = true;
             s.options = "rl";
         }},
        {"html", [](lh::settings &s) { s.format = "html"; }},
        {"markdown", [](lh::settings &s) { s.format = "markdown"; }},
    };
    for (const option_case &c : cases) {
        lh::settings s;
        s.page_lines = 7;
        s.line_width = 50;
        c.set(s);
        const listed whole = list(s, table, 0);
        for (int32_t split : {2, 3}) {
            const listed parts = list(s, table, split);
            EXPECT_EQ(parts.text, whole.text) << c.what << ", from " << split << " panels";
            // Each group or table: one listing a panel.
            EXPECT_GT(parts.listings, whole.listings) << c.what;
        }
        EXPECT_NE(whole.text.find("panel 5 of"), std::string::npos) << c.what;
    }
}

// In blocks each block's panels are listed again on their own, with the
// widths and share total of the whole table.
TEST(wide, blocks_list_each_panel_on_its_own_too) {
    const std::string table = wide_table(23, 30);
    for (const char *share : {"", "c8"}) {
        lh::settings s;
        s.page_lines = 7;
        s.line_width = 50;
        s.block_rows = 5;
        s.share = share;
        std::string texts[2];
        for (int32_t split : {0, 2}) {
            s.split_panels = split;
            const table_file f(table);
            ASSERT_NE(f.f, nullptr);
            std::string &text = texts[split ? 1 : 0], error;
            auto keep = [&text](const char *p, size_t n, std::string &) {
                text.append(p, n);
                return true;
            };
            EXPECT_EQ(lh::run_listing(s, f.f, keep, error), lh::exit_ok) << error;
        }
        EXPECT_EQ(texts[1], texts[0]) << "share " << share;
        EXPECT_NE(texts[0].find("panel 5 of"), std::string::npos);
    }
}

std::string listing_of(const lh::settings &s, const std::string &table) {
    std::string text, error;
    EXPECT_EQ(list_text(s, table, text, error), lh::exit_ok) << error;
    return text;
}

// Numbers that nearly cancel in s, so that their shares are wider than the
// heading, beside columns of words and numbers of random widths.
std::string cancelling_table(std::mt19937 &rng, int rows, int columns) {
    std::string t = "g,s";
    for (int c = 0; c < columns; c++)
        t += ",c" + std::to_string(c);
    t += "\n";
    int last = 0;
    for (int r = 0; r < rows; r++) {
        t += r < rows / 2 ? "a," : "b,";
        // Each odd row's number all but cancels the row's before.
        last = r % 2 ? 1 - last : (int)(rng() % 900000);
        t += std::to_string(last);
        for (int c = 0; c < columns; c++)
            t += "," + (c % 2 ? std::to_string(rng() % 100000) : std::string(1 + rng() % 9, 'w'));
        t += "\n";
    }
    return t;
}

// A listing's layout is found from its rows' fields when it may split: on
// generated tables, at counts around its panels, so that some split and
// some are captured whole after all, the pages are those of no split.
TEST(wide, generated_tables_split_or_not_print_the_same_pages) {
    std::mt19937 rng(31);
    int split = 0, whole = 0;
    for (int trial = 0; trial < 150; trial++) {
        lh::settings s;
        s.line_width = 30 + (int32_t)(rng() % 90);
        s.page_lines = 3 + (int)(rng() % 10);
        const int columns = 5 + (int)(rng() % 40);
        if (rng() % 3 == 0)
            s.by = "g", s.sum = "c1", s.count = rng() % 2;
        // A column of numbers: whole, wide or with places.
        const int numbers = 5 * (int)(rng() % (columns / 5)) + 1 + (int)(rng() % 3);
        if (rng() % 3 == 0)
            s.share = "c" + std::to_string(numbers) + (numbers % 7 == 3 ? " long heading" : "");
        if (rng() % 4 == 0)
            s.max_width = 2 + (int)(rng() % 5);
        s.number = rng() % 4 == 0;
        s.block_rows = rng() % 3 ? 0 : 1 + (int)(rng() % 6);
        const int rows = 1 + (int)(rng() % 14);
        const bool cancelling = trial % 3 == 0;
        if (cancelling)
            s.share = rng() % 4 ? "s" : "";
        const std::string table =
            cancelling ? cancelling_table(rng, rows, columns) : wide_table(rows, columns, rng());
        s.split_panels = 0;
        const std::string one = listing_of(s, table);
        const size_t of = one.find(", panel 1 of ");
        ASSERT_NE(of, std::string::npos) << one;
        const int panels = std::atoi(one.c_str() + of + 13);
        s.split_panels = std::max(1, panels - 1 + (int)(rng() % 3));
        (s.split_panels <= panels ? split : whole)++;
        EXPECT_EQ(listing_of(s, table), one)
            << "trial " << trial << ", " << panels << " panels, split from " << s.split_panels;
        if (HasFailure())
            return;
    }
    EXPECT_GT(split, 40);
    EXPECT_GT(whole, 20);
}

// Values kept in their handles list as stored ones do: whole numbers on
// both sides of the 30 bits a handle holds, texts plain, escaped and of
// several lines, and a share column, whose numbers the replay rewrites.
TEST(wide, values_in_handles_list_as_stored_values) {
    const std::string table = "g,n,t,s\n"
                              "a,536870911,plain,3\n"
                              "a,536870912,\"two\nlines\",536870911\n"
                              "b,-536870912,tab\there,-4\n"
                              "b,-536870913,caf\xc3\xa9,7\n"
                              "b,2147483647,,536870912\n"
                              "c,-2147483648,back\\slash,\n"
                              "c,0,x,-1\n"
                              "c,-1,,2\n";
    for (int shape = 0; shape < 3; shape++) {
        lh::settings s;
        if (shape == 1) {
            s.by = "g";
            s.key = "t";
            s.sum = "n,s";
            s.count = true;
        }
        if (shape == 2)
            s.share = "s";
        std::string listings[2];
        for (bool compact : {false, true}) {
            s.compact_handles = compact;
            std::string error;
            EXPECT_EQ(lh::run_listing(s, table, listings[compact], error), lh::exit_ok) << error;
        }
        EXPECT_EQ(listings[1], listings[0]) << "shape " << shape;
        EXPECT_NE(listings[0].find("-536870913"), std::string::npos) << listings[0];
    }
}

// A row is put straight from the store where it can be, in every format; every listing is the one
// the renderer makes from the rows' values, and the quick way takes rows wherever the listing has
// it.
struct in_place_case {
    const char *name;
    void (*set)(lh::settings &);
    bool taken[2]; // some rows are put in place: of wide_table, of shapes_table
};

const in_place_case in_place_cases[] = {
    {"panels", [](lh::settings &) {}, {true, true}},
    {"narrow", [](lh::settings &s) { s.line_width = 30; }, {true, true}},
    {"wide lines", [](lh::settings &s) { s.line_width = 700; }, {true, true}},
    {"wide lines, right",
     [](lh::settings &s) {
         s.line_width = 700;
         s.options = "r";
         s.has_options = true;
     },
     {true, true}},
    {"right and ruled",
     [](lh::settings &s) {
         s.options = "rl";
         s.has_options = true;
     },
     {true, true}},
    {"wrapped", [](lh::settings &s) { s.max_width = 4; }, {true, false}},
    {"groups and totals",
     [](lh::settings &s) {
         s.by = "g";
         s.sum = "c1,c8";
         s.count = true;
     },
     {true, true}},
    {"a group a row or two, its own widths and panels",
     [](lh::settings &s) {
         s.by = "c6";
         s.sum = "c1";
         s.count = true;
     },
     {true, true}},
    {"share", [](lh::settings &s) { s.share = "c1"; }, {true, true}},
    {"stored handles", [](lh::settings &s) { s.compact_handles = false; }, {true, true}},
    {"numbered", [](lh::settings &s) { s.number = true; }, {true, true}},
    {"numbered groups",
     [](lh::settings &s) {
         s.number = true;
         s.by = "g";
         s.sum = "c1";
     },
     {true, true}},
    {"single pass", [](lh::settings &s) { s.single_pass = true; }, {true, true}},
    {"numbered single pass",
     [](lh::settings &s) {
         s.single_pass = true;
         s.number = true;
         s.line_width = 40;
     },
     {true, true}},
    {"html", [](lh::settings &s) { s.format = "html"; }, {true, true}},
    {"html groups and numbers",
     [](lh::settings &s) {
         s.format = "html";
         s.by = "g";
         s.sum = "c1";
         s.number = true;
     },
     {true, true}},
    {"html single pass",
     [](lh::settings &s) {
         s.format = "html";
         s.single_pass = true;
     },
     {false, false}},
    {"markdown", [](lh::settings &s) { s.format = "markdown"; }, {true, true}},
    {"markdown totals",
     [](lh::settings &s) {
         s.format = "markdown";
         s.by = "g";
         s.sum = "c8";
         s.count = true;
     },
     {true, true}},
    {"markdown single pass",
     [](lh::settings &s) {
         s.format = "markdown";
         s.single_pass = true;
     },
     {false, false}},
};

TEST(wide, rows_put_in_place_are_the_rows_from_values) {
    const std::string tables[] = {wide_table(90, 12), shapes_table(400)};
    for (int t = 0; t < 2; t++)
        for (const in_place_case &c : in_place_cases) {
            const std::string &table = tables[t];
            lh::settings s;
            c.set(s);
            std::string listings[2];
            long put[2] = {0, 0};
            for (bool on : {false, true}) {
                long *count = &put[on];
                auto adjust = [on, count](host::process &p) {
                    auto *ref = static_cast<lh::reference_host *>(p.self_of(routine::write_row));
                    ref->set_in_place(on);
                    p.trace = [ref, count](const host::call &call) {
                        if (call.id == routine::write_row)
                            *count = ref->rows_in_place();
                    };
                };
                std::string error;
                EXPECT_EQ(lh::run_listing(s, table, listings[on], error, adjust), lh::exit_ok)
                    << c.name << ": " << error;
            }
            EXPECT_EQ(listings[1], listings[0]) << c.name;
            EXPECT_EQ(put[0], 0) << c.name;
            EXPECT_EQ(put[1] > 0, c.taken[t]) << c.name << ": " << put[1];
        }
}

// Below the count, and in one pass, nothing is listed again.
TEST(wide, narrow_and_single_pass_listings_are_finished_in_one_call) {
    lh::settings s;
    s.line_width = 50;
    EXPECT_EQ(list(s, wide_table(5, 3), 2).listings, 1);
    s.single_pass = true;
    const std::string table = wide_table(5, 30);
    EXPECT_EQ(list(s, table, 2).listings, 1);
    EXPECT_EQ(list(s, table, 2).text, list(s, table, 0).text);
}

} // namespace
