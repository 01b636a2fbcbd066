// A table listed in blocks: the survey merged over chunks is the whole
// table's, and the pages are the whole listing's wherever a block ends on
// a page's end; where it does not, the block starts a new page.
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "delivery/pending_file.h"
#include "procedure/command_line.h"
#include "procedure/list_table.h"
#include "reading/table_chunks.h"
#include "survey/chunked_rows.h"
#include "survey/survey.h"
#include "table_file.h"

namespace {

int list_whole(const lh::settings &s, const std::string &text, std::string &listing,
               std::string &error) {
    return lh::run_listing(s, text, listing, error);
}

int list_blocks(const lh::settings &s, const std::string &text, std::string &listing,
                std::string &error) {
    table_file t(text);
    listing.clear();
    auto keep = [&listing](const char *p, size_t n, std::string &) {
        listing.append(p, n);
        return true;
    };
    return lh::run_listing(s, t.f, keep, error);
}

// Values of many kinds, so that pieces narrow differently: whole numbers
// of 32 and 64 bits, places, exponents, digits a double cannot hold, text
// and gaps.
std::string random_value(std::mt19937 &rng, int kind) {
    std::uniform_int_distribution<int> pick(0, 9);
    const int k = pick(rng);
    if (k == 0)
        return "";
    switch (kind) {
    case 0:
        return std::to_string((int)(rng() % 2000) - 1000);
    case 1:
        return k == 1 ? "5000000000" : std::to_string(rng() % 100);
    case 2: {
        std::string places(rng() % 4, '5');
        return std::to_string(rng() % 1000) + (places.empty() ? "" : "." + places);
    }
    case 3:
        return k == 1 ? "9007199254740993" : k == 2 ? "1.5" : std::to_string(rng() % 10);
    case 4:
        return k == 1 ? "1e-30" : k == 2 ? "2.5E12" : std::to_string(rng() % 10);
    case 5:
        return k == 1 ? "n/a" : std::to_string(rng() % 100);
    default:
        return k < 5 ? "x" : "longer text";
    }
}

TEST(blocks, merged_survey_is_the_whole_tables) {
    std::mt19937 rng(7);
    const int kinds = 7;
    for (int trial = 0; trial < 300; trial++) {
        const std::string header = "a,b,c,d,e,f,g\n";
        std::vector<std::string> rows;
        const int n = 1 + (int)(rng() % 30);
        // A column keeps to one kind, some of its rows empty.
        std::vector<int> kind(kinds);
        for (int j = 0; j < kinds; j++)
            kind[j] = (int)(rng() % kinds);
        for (int r = 0; r < n; r++) {
            std::string line;
            for (int j = 0; j < kinds; j++)
                line += (j ? "," : "") + random_value(rng, kind[j]);
            rows.push_back(line + "\n");
        }
        std::string whole_text = header;
        for (const std::string &r : rows)
            whole_text += r;
        lh::table_shape whole;
        std::string error;
        ASSERT_TRUE(lh::survey(whole_text, whole, lh::read_rules(), error)) << error;

        // Pieces cut at random, each a table under the header.
        std::vector<std::string> texts;
        std::vector<lh::table_shape> shapes;
        for (size_t at = 0; at < rows.size();) {
            const size_t take = 1 + rng() % 8;
            std::string piece = header;
            for (size_t k = at; k < at + take && k < rows.size(); k++)
                piece += rows[k];
            at += take;
            texts.push_back(piece);
            shapes.emplace_back();
            ASSERT_TRUE(lh::survey(texts.back(), shapes.back(), lh::read_rules(), error));
        }
        std::vector<lh::column> merged;
        for (const lh::table_shape &p : shapes)
            lh::merge_columns(merged, p.cols);
        if (lh::choose_merged_formats(merged))
            for (size_t k = 0; k < texts.size(); k++)
                lh::check_piece(texts[k].data(), shapes[k], merged);
        lh::settle_merged(merged);

        ASSERT_EQ(merged.size(), whole.cols.size());
        for (size_t j = 0; j < merged.size(); j++) {
            const lh::column &m = merged[j], &w = whole.cols[j];
            SCOPED_TRACE("trial " + std::to_string(trial) + ", column " + w.name + "\n" +
                         whole_text);
            EXPECT_EQ(m.name, w.name);
            EXPECT_EQ(m.type, w.type);
            EXPECT_EQ(m.format, w.format);
            EXPECT_EQ(m.decimals, w.decimals);
            EXPECT_EQ(m.longest, w.longest);
            EXPECT_EQ(m.places, w.places);
            EXPECT_EQ(m.figures, w.figures);
            EXPECT_EQ(m.int_digits, w.int_digits);
            EXPECT_EQ(m.exponent, w.exponent);
            EXPECT_EQ(m.any, w.any);
            EXPECT_EQ(m.as_written, w.as_written);
        }
    }
}

// Sorted into long groups; multi-line text cells; numbers that set
// widths in later rows, a wide text column for several panels.
std::string shaped_table(int rows) {
    std::string t = "region,id,units,price,note,wide\n";
    const char *regions[] = {"East", "North", "West"};
    for (int r = 0; r < rows; r++) {
        const int g = r * 3 / rows;
        t += std::string(regions[g]) + ",r" + std::to_string(r) + "," +
             std::to_string((r * 7919) % 100000) + "," + std::to_string(r % 13) + "." +
             std::to_string(r % 100 < 10 ? 0 : r % 100) + "," +
             (r % 9 == 4   ? "\"two\nlines\""
              : r % 5 == 0 ? ""
                           : "plain text") +
             "," + std::string(20 + r % 17, 'w') + "\n";
    }
    return t;
}

TEST(blocks, block_ends_on_a_page_end_print_the_whole_listing) {
    const std::string table = shaped_table(120);
    struct shape {
        const char *name;
        std::function<void(lh::settings &)> set;
        std::vector<int> rows; // block rows that end on page ends
    };
    // One row in nine takes two lines, so any 18 rows fill a page of 20
    // lines; a block of 18 or 36 ends where a page does.
    const std::vector<shape> shapes = {
        {"plain", [](lh::settings &s) { s.line_width = 200; }, {18, 36, 54}},
        {"totals",
         [](lh::settings &s) { s.sum = "units,price", s.count = true, s.line_width = 200; },
         {18, 36}},
        {"share", [](lh::settings &s) { s.share = "units", s.line_width = 200; }, {18, 36}},
        {"groups",
         [](lh::settings &s) {
             s.by = "region", s.sum = "units", s.count = true, s.share = "price";
             s.line_width = 200;
         },
         {18, 36}},
        // Fitted cells take one to three lines: one block, one page.
        {"max width",
         [](lh::settings &s) { s.max_width = 6, s.page_lines = 400, s.columns = "1-5"; },
         {120, 200}},
        // Rows of two panels and a blank line: ten a page.
        {"wide, single pass",
         [](lh::settings &s) {
             s.single_pass = true, s.line_width = 40, s.page_lines = 30, s.columns = "1-4,6";
         },
         {10, 20}},
        // Without one pass, a block's panels come in turn: one block only.
        {"wide, one block", [](lh::settings &s) { s.line_width = 40; }, {120, 500}},
        {"html",
         [](lh::settings &s) { s.format = "html", s.by = "region", s.line_width = 200; },
         {18}},
        {"markdown",
         [](lh::settings &s) { s.format = "markdown", s.share = "units", s.line_width = 200; },
         {36}},
        {"number and rule",
         [](lh::settings &s) { s.number = true, s.options = "rl", s.line_width = 200; },
         {18}},
    };
    for (const shape &c : shapes) {
        lh::settings s;
        c.set(s);
        s.has_options = !s.options.empty();
        std::string whole, error;
        ASSERT_EQ(list_whole(s, table, whole, error), lh::exit_ok) << c.name << ": " << error;
        for (int n : c.rows) {
            s.block_rows = n;
            std::string blocks;
            ASSERT_EQ(list_blocks(s, table, blocks, error), lh::exit_ok) << c.name << ": " << error;
            EXPECT_EQ(blocks, whole) << c.name << " in blocks of " << n;
        }
    }
}

// Groups of random lengths, each with fields of its own widths, so that a
// group laid out at another group's widths shows.
std::string grouped_table(std::mt19937 &rng, int groups, int longest) {
    std::string t = "g,name,n,price\n";
    for (int g = 0; g < groups; g++) {
        const int rows = 1 + (int)(rng() % (unsigned)longest);
        const size_t name = 1 + rng() % 14;
        const unsigned digits = 1 + rng() % 7;
        for (int r = 0; r < rows; r++) {
            std::string n = std::to_string(1 + rng() % 9);
            n.append(digits - 1, (char)('0' + rng() % 10));
            t += "g" + std::to_string(g) + "," +
                 (rng() % 7 == 0 ? "" : std::string(name, 'a' + g % 26)) + "," + n + "," +
                 std::to_string(rng() % 100) + "." + std::to_string(rng() % 10) + "\n";
        }
    }
    return t;
}

TEST(blocks, groups_keep_their_own_widths_whatever_block_they_start_in) {
    // Blocks of a multiple of the rows a page holds end on page ends, and
    // one-line rows in one panel make every page end where a row count
    // says: the pages must be those of the whole listing, a group's widths
    // its own whether the group before it spanned several blocks or not.
    std::mt19937 rng(2026);
    for (int trial = 0; trial < 300; trial++) {
        lh::settings s;
        s.by = "g";
        s.line_width = 200;
        s.page_lines = 1 + (int)(rng() % 4);
        const int block_rows = s.page_lines * (1 + (int)(rng() % 3));
        switch (rng() % 4) {
        case 1:
            s.sum = "n,price", s.count = true;
            break;
        case 2:
            s.share = "price";
            break;
        case 3:
            s.number = true, s.sum = "price", s.share = "n";
            break;
        }
        const char *formats[] = {"text", "html", "markdown"};
        s.format = formats[rng() % 3];
        const std::string table = grouped_table(rng, 1 + (int)(rng() % 6), 3 * block_rows);
        std::string whole, blocks, error;
        ASSERT_EQ(list_whole(s, table, whole, error), lh::exit_ok) << error;
        s.block_rows = block_rows;
        ASSERT_EQ(list_blocks(s, table, blocks, error), lh::exit_ok) << error;
        EXPECT_EQ(blocks, whole) << "trial " << trial << ", blocks of " << block_rows << ", "
                                 << s.page_lines << " lines a page, sum '" << s.sum << "', share '"
                                 << s.share << "', " << s.format << "\n"
                                 << table;
    }
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(blocks, a_block_starts_a_new_page_and_keeps_the_whole_widths) {
    // Row 7's number is the widest: blocks of 3 still show it at its width.
    const std::string table = "k,v\na,1\nb,2\nc,3\nd,4\ne,5\nf,6\ng,1000000\n";
    lh::settings s;
    s.sum = "v";
    std::string whole, blocks, error;
    ASSERT_EQ(list_whole(s, table, whole, error), lh::exit_ok);
    s.block_rows = 3;
    ASSERT_EQ(list_blocks(s, table, blocks, error), lh::exit_ok) << error;
    EXPECT_EQ(count_of(whole, "page "), 1u);
    // Rows 1-3, 4-6, 7 and the total: a page each, numbered on.
    EXPECT_EQ(count_of(blocks, "page "), 3u);
    EXPECT_NE(blocks.find("(stdin): page 3, panel 1 of 1"), std::string::npos);
    EXPECT_NE(blocks.find("a            1\n"), std::string::npos) << blocks;
    EXPECT_NE(blocks.find("total  1000021\n"), std::string::npos) << blocks;
    EXPECT_EQ(count_of(blocks, "total"), 1u);

    // Several panels: each block's panels in turn, "of P" the same throughout.
    lh::settings w;
    w.line_width = 12;
    w.block_rows = 4;
    const std::string wide = "k,aaaa,bbbb\n1,x,y\n2,x,y\n3,x,y\n4,x,y\n5,x,y\n";
    ASSERT_EQ(list_blocks(w, wide, blocks, error), lh::exit_ok) << error;
    const size_t p1 = blocks.find("page 1, panel 1 of 2"), p2 = blocks.find("page 2, panel 2 of 2"),
                 p3 = blocks.find("page 3, panel 1 of 2"), p4 = blocks.find("page 4, panel 2 of 2");
    ASSERT_NE(p4, std::string::npos) << blocks;
    EXPECT_TRUE(p1 < p2 && p2 < p3 && p3 < p4) << blocks;
}

TEST(blocks, messages_name_the_line_of_the_table) {
    // Each bad table's message, whole and in blocks of one or two rows.
    struct bad_table {
        std::string text;
        bool pad;
    };
    const std::vector<bad_table> bad = {
        {"a,b\n1,\"x\ny\"\n2,y\n3,z\n4,\"w\n\nq\"\n5,v,9\n", false},
        {"a,b\n1,x\n2,y\n3,\"z\n", false},
        {"a,b\n1,x\n2,y\n\n3,z\n", false},
        {"a,b\n1,x\r\n2,y\r3,\"z\"q\n", false},
        {std::string("a,b\n1,x\n2,y\n3,z\n4,w\0\n", 21), false},
        // Row names that a later row has not: the first row is named, and
        // the row that tells.
        {"\"a\nb\",c\nr1,1,2\nr2,\"3\n4\",5\nr3,6,7\n8,9\n", true},
        {"a,b\nr1,1,2\nr2,3,4\nr3,5,6\nr4,7\n", true},
    };
    for (const bad_table &b : bad) {
        const std::string &table = b.text;
        lh::settings s;
        s.pad_short_rows = b.pad;
        std::string whole, out, whole_error, error;
        ASSERT_NE(list_whole(s, table, whole, whole_error), lh::exit_ok) << table;
        for (int n : {1, 2}) {
            s.block_rows = n;
            EXPECT_EQ(list_blocks(s, table, out, error), lh::exit_bad_input) << table;
            EXPECT_EQ(error, whole_error) << table << " in blocks of " << n;
        }
    }
}

TEST(blocks, encodings_and_blank_lines_read_as_the_whole_table) {
    const std::string utf16("\xFF\xFE"
                            "a\0,\0b\0\n\0"
                            "1\0,\0\xE9\0\n\0"
                            "2\0,\0y\0\n\0",
                            26);
    struct one {
        std::string text, encoding;
    };
    const std::vector<one> cases = {
        {utf16, "utf-8"},
        {"a,b\n1,\xE9t\xE9\n2,y\n", "latin-1"},
        {"\xEF\xBB\xBF"
         "a,b\n1,x\n2,y\n\n\n",
         "utf-8"},
        {"a\n1\n\n2\n\n", "utf-8"}, // blank lines between rows are rows
    };
    for (const one &c : cases) {
        lh::settings s;
        s.encoding = c.encoding;
        std::string whole, blocks, error;
        ASSERT_EQ(list_whole(s, c.text, whole, error), lh::exit_ok) << error;
        // In blocks the table comes as the program hands it over: UTF-8.
        table_file in(c.text);
        FILE *copy = scratch_file();
        ASSERT_TRUE(lh::copy_as_utf8(in.f, copy, c.encoding, error)) << error;
        s.block_rows = 1;
        blocks.clear();
        auto keep = [&blocks](const char *p, size_t n, std::string &) {
            blocks.append(p, n);
            return true;
        };
        ASSERT_EQ(lh::run_listing(s, copy, keep, error), lh::exit_ok) << error;
        fclose(copy);
        // One row a page here, so the pages differ in number only where a
        // block ends early; compare the rows.
        s.block_rows = 0;
        s.page_lines = 1;
        ASSERT_EQ(list_whole(s, c.text, whole, error), lh::exit_ok) << error;
        EXPECT_EQ(blocks, whole) << c.text;
    }
}

// Rows whose numbers set the column's type and width: forty of them, in
// chunks of four records, and two blank lines at the end.
std::string numbered_table() {
    std::string t = "k,v\n";
    for (int r = 0; r < 40; r++)
        t += "r" + std::to_string(r) + "," + std::to_string(1000 + r * 37) + "\n";
    return t + "\n\n";
}

// The bytes of `f` from `at` become `bytes`; `size` cuts or grows it.
void rewrite(FILE *f, long at, const std::string &bytes, long size = -1) {
    fflush(f);
    if (!bytes.empty()) {
        fseek(f, at, SEEK_SET);
        fwrite(bytes.data(), 1, bytes.size(), f);
    }
    fflush(f);
    if (size >= 0) {
#ifdef _WIN32
        ASSERT_EQ(_chsize(_fileno(f), size), 0);
#else
        ASSERT_EQ(ftruncate(fileno(f), size), 0);
#endif
    }
    rewind(f);
}

struct change {
    const char *name;
    std::function<void(FILE *, const std::string &)> make;
    bool changed;
};

// Each change made after the first pass, anywhere in the table.
const std::vector<change> &changes() {
    static const std::vector<change> all = {
        {"digits turned to letters in the first chunk",
         [](FILE *f, const std::string &t) { rewrite(f, (long)t.find("1037"), "lOe7"); }, true},
        {"in a middle chunk",
         [](FILE *f, const std::string &t) { rewrite(f, (long)t.find("1777"), "l777"); }, true},
        {"in the last row",
         [](FILE *f, const std::string &t) { rewrite(f, (long)t.find("2443"), "24x3"); }, true},
        {"a blank line at the end become a row",
         [](FILE *f, const std::string &t) { rewrite(f, (long)t.size() - 2, "9\n"); }, true},
        {"the last row cut off",
         [](FILE *f, const std::string &t) { rewrite(f, 0, "", (long)t.find("r39")); }, true},
        {"a row added",
         [](FILE *f, const std::string &t) { rewrite(f, (long)t.size(), "r40,5\n"); }, true},
        {"cut where a chunk ends",
         [](FILE *f, const std::string &t) { rewrite(f, 0, "", (long)t.find("r8,")); }, true},
        {"a blank line added at the end",
         [](FILE *f, const std::string &t) { rewrite(f, (long)t.size(), "\n"); }, true},
        {"a blank line at the end taken away",
         [](FILE *f, const std::string &t) { rewrite(f, 0, "", (long)t.size() - 1); }, true},
        {"the same bytes written again", [](FILE *f, const std::string &t) { rewrite(f, 0, t); },
         false},
    };
    return all;
}

TEST(blocks, a_table_changed_after_the_first_pass_is_refused) {
    const std::string table = numbered_table();
    for (const change &c : changes()) {
        SCOPED_TRACE(c.name);
        table_file in(table);
        lh::chunked_rows rows(in.f, lh::table_form(), lh::read_rules(), 4);
        lh::table_shape shape;
        std::string error;
        ASSERT_TRUE(rows.survey(shape, error)) << error;
        ASSERT_EQ(shape.rows, 40);
        c.make(in.f, table);
        // Every pass after it is refused, wherever the change lies.
        for (int pass = 0; pass < 2; pass++) {
            ASSERT_TRUE(rows.start(error)) << error;
            std::vector<std::string_view> row;
            long read = 0;
            while (read < shape.rows && rows.next(row, error))
                read++;
            if (c.changed) {
                EXPECT_LT(read, shape.rows);
                EXPECT_EQ(error, "the table changed while it was read");
            } else {
                EXPECT_EQ(read, shape.rows);
                EXPECT_EQ(error, "");
                EXPECT_EQ(std::string(row[1]), "2443");
            }
        }
    }
}

// Whether the rows of `table`, surveyed, then read again after `make`
// changed the file, are refused as changed.
bool refused_after(const std::string &table, const std::function<void(FILE *)> &make) {
    table_file in(table);
    lh::chunked_rows rows(in.f, lh::table_form(), lh::read_rules(), 4);
    lh::table_shape shape;
    std::string error;
    EXPECT_TRUE(rows.survey(shape, error)) << error;
    make(in.f);
    std::vector<std::string_view> row;
    EXPECT_TRUE(rows.start(error)) << error;
    while (rows.next(row, error))
        ;
    EXPECT_TRUE(error.empty() || error == "the table changed while it was read") << error;
    return !error.empty();
}

// Rows of 32 bytes: a letter changed at any byte of any of them, or two of
// them swapped, leaves every chunk as long as it was, and is refused all
// the same.
TEST(blocks, a_letter_changed_anywhere_or_rows_swapped_is_refused) {
    std::string table = "k,v\n";
    for (int r = 0; r < 12; r++)
        table += "r" + std::to_string(10 + r) + "," + std::string(27, (char)('a' + r)) + "\n";
    for (size_t at = table.find('a'); at < table.size(); at++) {
        if (table[at] < 'a' || table[at] > 'z')
            continue;
        SCOPED_TRACE("the letter at byte " + std::to_string(at));
        const char other[2] = {table[at] == 'z' ? 'y' : (char)(table[at] + 1), 0};
        EXPECT_TRUE(refused_after(table, [&](FILE *f) { rewrite(f, (long)at, other); }));
    }
    for (int r = 1; r < 12; r++)
        for (int by : {1, 2, 4}) {
            if (r + by >= 12)
                continue;
            SCOPED_TRACE("rows " + std::to_string(r) + " and " + std::to_string(r + by));
            std::string swapped = table;
            const size_t one = 4 + 32 * (size_t)r, two = one + 32 * (size_t)by;
            swapped.replace(one, 32, table, two, 32);
            swapped.replace(two, 32, table, one, 32);
            EXPECT_TRUE(refused_after(table, [&](FILE *f) { rewrite(f, 0, swapped); }));
        }
    EXPECT_FALSE(refused_after(table, [&](FILE *f) { rewrite(f, 0, table); }));
}

TEST(blocks, a_listing_of_a_table_changed_while_it_is_read_fails) {
    const std::string table = numbered_table();
    for (const change &c : changes()) {
        SCOPED_TRACE(c.name);
        for (bool share : {false, true}) {
            lh::settings s;
            s.block_rows = 4;
            s.sum = "v";
            if (share)
                s.share = "v";
            table_file in(table);
            std::string listing, error;
            auto keep = [&listing](const char *p, size_t n, std::string &) {
                listing.append(p, n);
                return true;
            };
            // Once the survey has read the table, before the rows are listed.
            auto adjust = [&](host::process &) { c.make(in.f, table); };
            const int status = lh::run_listing(s, in.f, keep, error, adjust);
            if (c.changed) {
                EXPECT_EQ(status, lh::exit_bad_input);
                EXPECT_EQ(error, "the table changed while it was read");
            } else {
                EXPECT_EQ(status, lh::exit_ok) << error;
                EXPECT_NE(listing.find("total  "), std::string::npos) << listing;
            }
        }
    }
}

TEST(blocks, the_option_takes_one_whole_number) {
    struct one {
        std::vector<const char *> args;
        const char *error; // null: accepted
    };
    const std::vector<one> cases = {
        {{"--block-rows", "1"}, nullptr},
        {{"--block-rows=1000000"}, nullptr},
        {{"--block-rows"}, "--block-rows needs a value"},
        {{"--block-rows", "0"},
         "bad number for --block-rows: \"0\" (a whole number from 1 to 1000000)"},
        {{"--block-rows", "ten"},
         "bad number for --block-rows: \"ten\" (a whole number from 1 to 1000000)"},
        {{"--block-rows", "5", "--block-rows", "6"}, "--block-rows is given twice"},
    };
    for (const one &c : cases) {
        std::vector<char *> argv{const_cast<char *>("listing-host")};
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        lh::settings s;
        std::string error;
        const bool ok = lh::parse_arguments((int)argv.size(), argv.data(), s, error);
        EXPECT_EQ(ok, c.error == nullptr) << c.args[0];
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
    }
}

} // namespace
