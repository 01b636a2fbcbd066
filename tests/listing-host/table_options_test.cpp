// How listing-host reads a table and chooses what it shows: separators and
// header-less tables list as their comma twins do; column lists resolve to
// the columns they name or fail naming the reference; key columns open every
// panel once; row numbers are the tags the module hands back; headings may
// take several lines, and titles and footnotes frame every page.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/call.h"
#include "host/process.h"
#include "listing_lines.h"
#include "procedure/column_list.h"
#include "procedure/list_table.h"
#include "survey/survey.h"

namespace {

// The words of a line, split at runs of spaces.
std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> out;
    size_t p = 0;
    while ((p = line.find_first_not_of(' ', p)) != std::string::npos) {
        size_t e = std::min(line.find(' ', p), line.size());
        out.push_back(line.substr(p, e - p));
        p = e;
    }
    return out;
}

std::string listing_of(const lh::settings &s, const std::string &table) {
    std::string listing, error;
    EXPECT_EQ(lh::run_listing(s, table, listing, error), lh::exit_ok) << error;
    return listing;
}

struct twin_case {
    const char *name;
    const char *delimiter; // for --delimiter, or "" for none
    const char *input;     // the table's name, or "" for standard input
    bool no_header;
    std::string table;
    std::string comma_twin; // the same table with commas and a header line
};

const twin_case twins[] = {
    {"semicolons with decimal points", ";", "", false, "place;mm\nAl;1.5\n\"B;c\";-2.25\n",
     "place,mm\nAl,1.5\n\"B;c\",-2.25\n"},
    {"tabs and quoted fields", "tab", "", false,
     "k\tv\n\"a\tb\"\t\"x \"\"y\"\"\"\n\"two\nlines\"\t3\n",
     "k,v\n\"a\tb\",\"x \"\"y\"\"\"\n\"two\nlines\",3\n"},
    {"a name ending .tsv means tabs", "", "t.tsv", false, "k\tv\na,b\t1\n", "k,v\n\"a,b\",1\n"},
    {"--delimiter wins over .tsv", ",", "t.tsv", false, "k,v\na\tb,1\n", "k,v\na\tb,1\n"},
    {"a header-less table", "", "", true, "x,1\ny,2.5\n", "1,2\nx,1\ny,2.5\n"},
    {"a header-less table of pipes", "|", "", true, "1|2\n3|\n", "1,2\n1,2\n3,\n"},
};

TEST(table_options, other_forms_list_as_their_comma_twins) {
    for (const twin_case &tc : twins) {
        SCOPED_TRACE(tc.name);
        lh::settings s, twin;
        s.input = twin.input = tc.input;
        twin.delimiter = ',';
        if (*tc.delimiter) {
            std::string error;
            const char *argv[] = {"listing-host", "--delimiter", tc.delimiter};
            ASSERT_TRUE(lh::parse_arguments(3, const_cast<char **>(argv), s, error)) << error;
        }
        s.no_header = tc.no_header;
        const std::string listing = listing_of(s, tc.table);
        EXPECT_FALSE(listing.empty());
        EXPECT_EQ(listing, listing_of(twin, tc.comma_twin));
    }
}

TEST(table_options, a_delimiter_is_one_byte_but_no_quote_or_line_end) {
    for (const char *bad : {"ab", "\"", "\n", "\r", "tabs"}) {
        SCOPED_TRACE(bad);
        lh::settings s;
        std::string error;
        const char *argv[] = {"listing-host", "--delimiter", bad};
        EXPECT_FALSE(lh::parse_arguments(3, const_cast<char **>(argv), s, error));
        EXPECT_NE(error.find("--delimiter takes one byte"), std::string::npos) << error;
    }
}

struct list_case {
    const char *list;
    std::vector<int> want; // indices from 0, when the list is good
    const char *error;     // otherwise
};

// Headings chosen so that names look like numbers and ranges.
const list_case list_cases[] = {
    {"a", {0}, ""},
    {"c,1,b", {2, 0, 1}, ""},
    {"2-4", {1, 2, 3}, ""},
    {"5,1-2", {4, 0, 1}, ""},
    // A heading "7" on column 6 beside a seventh column: both readings fit.
    {"7",
     {},
     "--columns: '7' is ambiguous: the name of column 6 and the number of column 7 ('x-y')"},
    {"6", {5}, ""},   // column 6 by number
    {"1-1", {0}, ""}, // a range of one
    {"x-y", {6}, ""}, // a heading that looks like a range
    {"8", {}, "--columns: no column 8 (the table has 7)"},
    {"2-9", {}, "--columns: no column 9 in 2-9 (the table has 7)"},
    {"0", {}, "--columns: no column '0'"},
    {"4-2", {}, "--columns: the range 4-2 runs backwards"},
    {"zz", {}, "--columns: no column 'zz'"},
    {"a,,b", {}, "--columns: an empty column reference in 'a,,b'"},
    {"b,2", {}, "--columns: column 'b' is named twice"},
    {"1-3,c", {}, "--columns: column 'c' is named twice"},
    {"99999999999999999999", {}, "--columns: no column 99999999999999999999 (the table has 7)"},
};

TEST(table_options, column_lists_name_columns_or_fail_naming_them) {
    lh::table_shape t;
    std::string text = "a,b,c,d,e,7,x-y\n1,2,3,4,5,6,7\n", error;
    ASSERT_TRUE(lh::survey(text, t, lh::read_rules{}, error)) << error;
    for (const list_case &lc : list_cases) {
        SCOPED_TRACE(lc.list);
        std::vector<int> got;
        const bool ok = lh::read_column_list(t, lc.list, "--columns", got, error);
        EXPECT_EQ(ok, !*lc.error);
        if (ok)
            EXPECT_EQ(got, lc.want);
        else
            EXPECT_EQ(error, lc.error);
    }
}

// The headings of every panel, one list of words a page.
std::vector<std::vector<std::string>> panel_headings(const std::string &listing) {
    std::vector<std::vector<std::string>> out;
    const std::vector<std::string> lines = lines_of(listing);
    for (size_t i = 0; i + 2 < lines.size(); i++)
        if (lines[i].find("page ") != std::string::npos && lines[i + 1].empty())
            out.push_back(words_of(lines[i + 2]));
    return out;
}

const char wide_table[] = "id,zone,alpha,beta,gamma,delta,epsilon\n"
                          "r1,north,1000001,2000002,3000003,4000004,5000005\n"
                          "r2,south,1100001,2100002,3100003,4100004,5100005\n";

struct key_case {
    const char *columns, *key;
    std::vector<std::string> keys, others; // opening every panel; the rest, in order
};

const key_case key_cases[] = {
    {"", "", {"id"}, {"zone", "alpha", "beta", "gamma", "delta", "epsilon"}},
    {"", "zone,id", {"zone", "id"}, {"alpha", "beta", "gamma", "delta", "epsilon"}},
    {"epsilon,3-4,zone", "", {"epsilon"}, {"alpha", "beta", "zone"}},
    {"delta,alpha,id,gamma", "id,zone", {"id", "zone"}, {"delta", "alpha", "gamma"}},
};

TEST(table_options, key_columns_open_every_panel_once) {
    for (const key_case &kc : key_cases) {
        SCOPED_TRACE(std::string(kc.columns) + " / " + kc.key);
        lh::settings s;
        s.line_width = 30; // several panels
        s.columns = kc.columns;
        s.key = kc.key;
        const auto panels = panel_headings(listing_of(s, wide_table));
        ASSERT_GT(panels.size(), 1u);
        std::vector<std::string> others;
        for (const std::vector<std::string> &p : panels) {
            ASSERT_GT(p.size(), kc.keys.size());
            EXPECT_EQ(std::vector<std::string>(p.begin(), p.begin() + kc.keys.size()), kc.keys);
            others.insert(others.end(), p.begin() + kc.keys.size(), p.end());
        }
        EXPECT_EQ(others, kc.others);
    }
}

// A single-pass block shows its keys once: the later panels leave every
// key's place blank, in the text listing and in HTML alike.
TEST(table_options, a_block_shows_its_keys_once) {
    struct format_case {
        const char *format;
        std::vector<std::string> lines; // in order
    };
    const format_case cases[] = {
        {"text",
         {"alpha  beta  gamma", "             delta", "    1     2      3", "                 4"}},
        {"html",
         {"<tr><th class=\"n\">alpha</th><th class=\"n\">beta</th><th class=\"n\">gamma</th></tr>",
          "<tr><th class=\"n\"></th><th class=\"n\"></th><th class=\"n\">delta</th></tr>",
          "<tr><td class=\"n\">1</td><td class=\"n\">2</td><td class=\"n\">3</td></tr>",
          "<tr><td class=\"n\"></td><td class=\"n\"></td><td class=\"n\">4</td></tr>"}},
    };
    for (const format_case &fc : cases) {
        SCOPED_TRACE(fc.format);
        lh::settings s;
        s.single_pass = true;
        s.key = "alpha,beta";
        s.line_width = 20;
        s.format = fc.format;
        const std::string listing = listing_of(s, "alpha,beta,gamma,delta\n1,2,3,4\n");
        size_t at = 0;
        for (const std::string &line : fc.lines) {
            at = listing.find("\n" + line + "\n", at);
            ASSERT_NE(at, std::string::npos) << line << " not in\n" << listing;
        }
    }
}

// The numbers shown are the tags write_row is given: a host that hands the
// module other tags sees those.
TEST(table_options, row_numbers_are_the_tags_handed_back) {
    lh::settings s;
    s.number = true;
    s.columns = "zone";
    std::string listing, error;
    const std::function<void(host::process &)> tens = [](host::process &p) {
        host::behaviour before = p.behaviour_of(host::routine::write_row);
        p.on(host::routine::write_row, [before](host::call &c) {
            std::vector<uint32_t> w(c.args.begin(), c.args.end());
            w[2] *= 10;
            c.args.assign(w.data(), w.data() + w.size());
            return before(c);
        });
    };
    for (int scale : {1, 10}) {
        ASSERT_EQ(lh::run_listing(s, wide_table, listing, error, scale == 10 ? tens : nullptr),
                  lh::exit_ok)
            << error;
        const std::vector<std::string> lines = lines_of(listing);
        ASSERT_EQ(lines.size(), 5u) << listing;
        EXPECT_EQ(words_of(lines[2]), (std::vector<std::string>{"#", "zone"}));
        EXPECT_EQ(words_of(lines[3]),
                  (std::vector<std::string>{std::to_string(1 * scale), "north"}));
        EXPECT_EQ(words_of(lines[4]),
                  (std::vector<std::string>{std::to_string(2 * scale), "south"}));
    }
}

// Row numbers show in every format as in the text listing; a total row,
// tag 0, has none.
TEST(table_options, row_numbers_in_every_format) {
    struct format_case {
        const char *format;
        std::vector<std::string> rows; // the lines of the rows, in order
    };
    const format_case cases[] = {
        {"text", {"1  x      1", "2  y      2", "   total  3"}},
        {"html",
         {"<tr><td class=\"n\">1</td><td>x</td><td class=\"n\">1</td></tr>",
          "<tr><td class=\"n\">2</td><td>y</td><td class=\"n\">2</td></tr>",
          "<tr class=\"total\"><td class=\"n\"></td><td>total</td><td class=\"n\">3</td></tr>"}},
        {"markdown", {"| 1 | x | 1 |", "| 2 | y | 2 |", "|  | total | 3 |"}},
    };
    for (const format_case &fc : cases) {
        SCOPED_TRACE(fc.format);
        lh::settings s;
        s.number = true;
        s.sum = "b";
        s.format = fc.format;
        const std::string listing = listing_of(s, "a,b\nx,1\ny,2\n");
        size_t at = 0;
        for (const std::string &row : fc.rows) {
            at = listing.find("\n" + row + "\n", at);
            ASSERT_NE(at, std::string::npos) << row << " not in\n" << listing;
        }
    }
}

// A heading of several lines aligns as a cell does: numbers to the right.
TEST(table_options, a_label_of_two_lines_aligns_like_a_cell) {
    lh::settings s;
    s.columns = "id,alpha";
    const char *argv[] = {"listing-host", "--label", "alpha=first\\nalpha (kg)", "--label",
                          "1=row"};
    std::string error;
    ASSERT_TRUE(lh::parse_arguments(5, const_cast<char **>(argv), s, error)) << error;
    const std::vector<std::string> lines = lines_of(listing_of(s, wide_table));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[2], "row       first");
    EXPECT_EQ(lines[3], "     alpha (kg)");
    EXPECT_EQ(lines[4], "r1      1000001");
}

TEST(table_options, titles_open_and_footnotes_end_every_page) {
    lh::settings s;
    s.page_lines = 1;
    s.line_width = 30;
    s.titles = {"Zones", "second \x1b line"};
    s.footnotes = {"source: test"};
    const std::vector<std::string> lines = lines_of(listing_of(s, wide_table));
    int pages = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].compare(0, 5, "page ") != 0)
            continue;
        pages++;
        ASSERT_GE(i, 2u);
        EXPECT_EQ(lines[i - 2], "Zones");
        EXPECT_EQ(lines[i - 1], "second \\x1b line");
        // heading, blank, column headings, one row, blank, footnote
        ASSERT_LT(i + 5, lines.size());
        EXPECT_EQ(lines[i + 4], "");
        EXPECT_EQ(lines[i + 5], "source: test");
    }
    EXPECT_EQ(pages, 2 * 2); // a page for each row of each of two panels
    EXPECT_EQ(lines.back(), "source: test");
}

// Footnotes end every page in every format, escaped for it: after the rows
// and a blank line in text, inside the page's section after its table in
// HTML, a paragraph each after the page's table in Markdown.
TEST(table_options, footnotes_end_every_page_in_every_format) {
    struct format_case {
        const char *format;
        const char *page_end; // once a page
    };
    const format_case cases[] = {
        {"text", "\n\n# 1. <b>x</b> & *y*\nsource: test\n"},
        {"html", "</table>\n<p class=\"footnote\"># 1. &lt;b&gt;x&lt;/b&gt; &amp; *y*</p>\n"
                 "<p class=\"footnote\">source: test</p>\n</section>\n"},
        {"markdown", "|\n\n\\# 1. \\<b\\>x\\</b\\> \\& \\*y\\*\n\nsource: test\n"},
    };
    for (const format_case &fc : cases) {
        SCOPED_TRACE(fc.format);
        lh::settings s;
        s.page_lines = 1;
        s.line_width = 30;
        s.footnotes = {"# 1. <b>x</b> & *y*", "source: test"};
        s.format = fc.format;
        const std::string listing = listing_of(s, wide_table);
        int ends = 0;
        for (size_t at = listing.find(fc.page_end); at != std::string::npos;
             at = listing.find(fc.page_end, at + 1))
            ends++;
        EXPECT_EQ(ends, 2 * 2) << listing; // a page for each row of each of two panels
    }
}

} // namespace
