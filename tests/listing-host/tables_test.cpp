// Tables as they come: encodings, missing-value words, ragged rows, long
// cells, headings with no rows, column references and the options that
// take one value, each rule as a table of small cases.
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delivery/pending_file.h"
#include "listing/records.h"
#include "procedure/column_ref.h"
#include "procedure/command_line.h"
#include "procedure/list_table.h"
#include "reading/csv.h"
#include "reading/encoding.h"
#include "rendering/fit_cell.h"

namespace {

struct parse_case {
    std::vector<const char *> args;
    const char *error; // "" when the line is good
};

const parse_case parse_cases[] = {
    {{"--options", "rl"}, ""},
    {{"--options", "RL"}, "bad --options: \"RL\" (letters r and l)"},
    {{"--options", "x"}, "bad --options: \"x\" (letters r and l)"},
    {{"--share", "a", "--share", "b"}, "--share is given twice"},
    {{"--page-lines", "3", "--page-lines=4"}, "--page-lines is given twice"},
    {{"--missing", "NA", "--missing", "NaN"}, "--missing is given twice"},
    {{"--missing", "NA,,NULL"}, "--missing: an empty word in \"NA,,NULL\""},
    {{"--ragged", "pad", "--encoding", "latin-1", "--max-width", "9", "--cut"}, ""},
    {{"--ragged", "fill"}, "bad value for --ragged: \"fill\" (pad or refuse)"},
    {{"--encoding", "utf-32"}, "bad value for --encoding: \"utf-32\""},
    {{"--max-width", "0"}, "bad number for --max-width: \"0\""},
    {{"--version=1"}, "unknown option: --version=1"},
    {{"--skip", "0", "--comment", "#", "--escape", "\\", "--trim"}, ""},
    {{"--skip", "x"}, "bad number for --skip: \"x\" (a whole number from 0 to 1000000)"},
    {{"--skip", "1000001"}, "bad number for --skip: \"1000001\""},
    {{"--skip", "-1"}, "bad number for --skip: \"-1\""},
    {{"--comment", "##"}, "--comment takes one byte, not a quote or a line end: \"##\""},
    {{"--escape", "\""}, "--escape takes one byte, not a quote or a line end: \"\"\""},
    {{"--escape", "\n"}, "--escape takes one byte, not a quote or a line end"},
    {{"--escape", "\\", "--escape", "/"}, "--escape is given twice"},
    {{"--trim=yes"}, "unknown option: --trim=yes"},
};

TEST(tables, options_are_checked) {
    for (const parse_case &c : parse_cases) {
        std::vector<char *> argv{const_cast<char *>("listing-host")};
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        SCOPED_TRACE(std::string(c.args[0]) + " " + (c.args.size() > 1 ? c.args[1] : ""));
        lh::settings s;
        std::string error;
        const bool ok = lh::parse_arguments((int)argv.size(), argv.data(), s, error);
        EXPECT_EQ(ok, !*c.error);
        EXPECT_EQ(error.substr(0, strlen(c.error)), c.error);
    }
}

TEST(tables, option_values_are_kept) {
    const char *args[] = {"listing-host", "--missing", "NA,NULL",    "--ragged=pad", "--max-width",
                          "12",           "--cut",     "--encoding", "utf-16",       "--version"};
    lh::settings s;
    std::string error;
    ASSERT_TRUE(lh::parse_arguments(10, const_cast<char **>(args), s, error)) << error;
    EXPECT_EQ(s.missing, (std::vector<std::string>{"NA", "NULL"}));
    EXPECT_TRUE(s.pad_short_rows);
    EXPECT_EQ(s.max_width, 12);
    EXPECT_TRUE(s.cut);
    EXPECT_EQ(s.encoding, "utf-16");
    EXPECT_TRUE(s.version);
}

TEST(tables, dialect_option_values_are_kept) {
    const char *args[] = {"listing-host", "--skip", "3",      "--comment", ";",
                          "--escape",     "\\",     "--trim", "t.csv"};
    lh::settings s;
    std::string error;
    ASSERT_TRUE(lh::parse_arguments(9, const_cast<char **>(args), s, error)) << error;
    EXPECT_EQ(s.skip_lines, 3);
    EXPECT_EQ(s.comment, ';');
    EXPECT_EQ(s.escape, '\\');
    EXPECT_TRUE(s.trim);
}

struct encoding_case {
    const char *name;
    std::string bytes;
    const char *encoding;
    std::string want; // the UTF-8 text, or the start of the error
    bool ok;
};

const std::string le_bom("\xFF\xFE", 2), be_bom("\xFE\xFF", 2);
const std::string le_text("k\0,\0\xE9\0\n\0", 8), be_text("\0k\0,\0\xE9\0\n", 8);

const encoding_case encoding_cases[] = {
    {"UTF-16 LE with a mark", le_bom + le_text, "utf-8", "k,\xC3\xA9\n", true},
    {"UTF-16 BE with a mark", be_bom + be_text, "utf-8", "k,\xC3\xA9\n", true},
    {"UTF-16 LE asked for", le_text, "utf-16", "k,\xC3\xA9\n", true},
    {"UTF-16 BE asked for", be_text, "utf-16", "k,\xC3\xA9\n", true},
    {"a surrogate pair", le_bom + std::string("\x3D\xD8\x42\xDE", 4), "utf-8", "\xF0\x9F\x99\x82",
     true},
    {"half a surrogate pair", le_bom + std::string("a\0\x3D\xD8", 4), "utf-8",
     "byte 5: half of a UTF-16 surrogate pair", false},
    {"an odd byte count", le_bom + std::string("a\0b", 3), "utf-16",
     "the UTF-16 table ends in half a character", false},
    {"UTF-16 LE without a mark", le_text, "utf-8",
     "the table looks like UTF-16 without a byte order mark", false},
    {"UTF-16 BE without a mark", be_text, "utf-8",
     "the table looks like UTF-16 without a byte order mark", false},
    {"Latin-1", "caf\xE9,\xFF\n", "latin-1", "caf\xC3\xA9,\xC3\xBF\n", true},
    {"a mark read as Latin-1 when asked", le_bom + "a", "latin-1",
     "\xC3\xBF\xC3\xBE"
     "a",
     true},
    {"UTF-8 is left alone", "caf\xC3\xA9\n", "utf-8", "caf\xC3\xA9\n", true},
    {"a NUL in UTF-8 is for the reader", std::string("ab\0c,d\n", 7), "utf-8",
     std::string("ab\0c,d\n", 7), true},
};

TEST(tables, encodings_become_utf8) {
    for (const encoding_case &c : encoding_cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.bytes, error;
        const bool ok = lh::to_utf8(text, c.encoding, error);
        EXPECT_EQ(ok, c.ok);
        if (c.ok)
            EXPECT_EQ(text, c.want);
        else
            EXPECT_EQ(error.substr(0, c.want.size()), c.want);
    }
}

struct fit_case {
    const char *name;
    std::string cell;
    int32_t width;
    bool cut;
    const char *want; // nullptr: the cell fits as it is
};

const fit_case fit_cases[] = {
    {"fits", "abcd", 4, false, nullptr},
    {"every line fits", "abcd\nef", 4, true, nullptr},
    {"wraps at a space", "ab cd ef", 5, false, "ab cd\nef"},
    {"the space that overflows is the break", "ab cd ef", 4, false, "ab\ncd\nef"},
    {"wraps a long word between letters", "abcdefg", 3, false, "abc\ndef\ng"},
    {"a space, then a word still too long", "a bcdefgh", 4, false, "a\nbcde\nfgh"},
    {"wide characters are two columns", "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B", 5, false,
     "\xE6\xBC\xA2\xE5\xAD\x97\n\xE3\x81\x8B"},
    {"a wide character wider than the width has a line", "\xE6\xBC\xA2\xE5\xAD\x97", 1, false,
     "\xE6\xBC\xA2\n\xE5\xAD\x97"},
    {"a combining mark stays with its letter",
     "abe\xCC\x81"
     "cd",
     3, false, "abe\xCC\x81\ncd"},
    {"an escape is never split",
     "ab\x1b"
     "cd",
     5, false,
     "ab\n\x1b"
     "c\nd"},
    {"each line of a cell", "abcdef\nxy", 3, false, "abc\ndef\nxy"},
    {"cut", "abcdefgh", 5, true, "abcd\xE2\x80\xA6"},
    {"cut before a wide character", "a\xE6\xBC\xA2\xE5\xAD\x97", 4, true,
     "a\xE6\xBC\xA2\xE2\x80\xA6"},
    {"cut before an escape",
     "ab\x1b"
     "cdef",
     5, true, "ab\xE2\x80\xA6"},
    {"cut to the ellipsis alone", "abc", 1, true, "\xE2\x80\xA6"},
    {"cut each line", "abcdef\nxy\nuvwxyz", 4, true, "abc\xE2\x80\xA6\nxy\nuvw\xE2\x80\xA6"},
};

TEST(tables, cells_fit_their_width) {
    for (const fit_case &c : fit_cases) {
        SCOPED_TRACE(c.name);
        std::string out = "untouched";
        const bool fitted = lh::fit_cell(c.cell.data(), c.cell.size(), c.width, c.cut, out);
        EXPECT_EQ(fitted, c.want != nullptr);
        EXPECT_EQ(out, c.want ? c.want : "untouched");
    }
}

struct ref_case {
    std::vector<const char *> names;
    const char *ref;
    int want;          // the column from 0, or -1
    const char *error; // when want is -1
};

const ref_case ref_cases[] = {
    {{"a", "b", "c"}, "b", 1, ""},
    {{"a", "b", "c"}, "3", 2, ""},
    {{"a", "b", "4", "d"}, "3", 2, ""},
    {{"a", "b", "c", "4"}, "4", 3, ""}, // the name and the number agree
    {{"2", "b"},
     "2",
     -1,
     "'2' is ambiguous: the name of column 1 and the number of column 2 ('b')"},
    {{"x", "y", "x"}, "x", -1, "'x' is ambiguous: columns 1 and 3 are both named so"},
    {{"a", "b"}, "zz", -1, "no column 'zz'"},
    {{"a", "b"}, "0", -1, "no column '0'"},
    {{"a", "b"}, "3", -1, "no column '3'"},
    {{"a", "b"}, "+1", -1, "no column '+1'"},
    {{"a", "b"}, "99999999999999999999", -1, "no column '99999999999999999999'"},
};

TEST(tables, column_references_never_guess) {
    for (const ref_case &c : ref_cases) {
        SCOPED_TRACE(c.ref);
        std::vector<lh::column> cols;
        for (const char *n : c.names)
            cols.push_back(lh::column{n});
        std::string error;
        EXPECT_EQ(lh::resolve_column(cols, c.ref, error), c.want);
        EXPECT_EQ(error, c.error);
    }
}

// Whole listings of small tables, the page line included.
struct listing_case {
    const char *name;
    void (*set)(lh::settings &);
    std::string table;
    int status;
    const char *want; // the listing, or the error
};

void none(lh::settings &) {}
void missing_na(lh::settings &s) {
    s.missing = {"NA", "NULL"};
}
void missing_and_share(lh::settings &s) {
    s.missing = {"NA"};
    s.share = "v";
}
void pad(lh::settings &s) {
    s.pad_short_rows = true;
}
void pad_missing(lh::settings &s) {
    s.pad_short_rows = true;
    s.missing = {"NA"};
}
void html(lh::settings &s) {
    s.format = "html";
}
void markdown(lh::settings &s) {
    s.format = "markdown";
}
void share_b(lh::settings &s) {
    s.share = "b";
}
void rule(lh::settings &s) {
    s.options = "l";
    s.has_options = true;
}
void wrap(lh::settings &s) {
    s.max_width = 4;
}
void wrap_in_groups(lh::settings &s) {
    s.max_width = 5;
    s.by = "g";
    s.sum = "v";
}
void cut(lh::settings &s) {
    s.max_width = 4;
    s.cut = true;
}
void utf16(lh::settings &s) {
    s.encoding = "utf-16";
}
void skip2(lh::settings &s) {
    s.skip_lines = 2;
}
void skip3(lh::settings &s) {
    s.skip_lines = 3;
}
void comments(lh::settings &s) {
    s.comment = '#';
}
void skip_and_comments(lh::settings &s) {
    s.skip_lines = 1;
    s.comment = '#';
}
void backslashes(lh::settings &s) {
    s.escape = '\\';
}
void trim(lh::settings &s) {
    s.trim = true;
}
void trim_sum(lh::settings &s) {
    s.trim = true;
    s.sum = "v";
}
void escape_tab_in_tsv(lh::settings &s) {
    s.input = "t.tsv";
    s.escape = '\t';
}
void comment_is_delimiter(lh::settings &s) {
    s.delimiter = ';';
    s.comment = ';';
}
void escape_is_comment(lh::settings &s) {
    s.comment = '#';
    s.escape = '#';
}
void escape_trimmed(lh::settings &s) {
    s.trim = true;
    s.escape = ' ';
}

const listing_case listing_cases[] = {
    {"headings and no rows", none, "id,name\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nid  name\n(no rows)\n"},
    {"headings, a rule and blank lines", rule, "id,name\r\n\r\n\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nid  name\n--  ----\n(no rows)\n"},
    {"headings with a share of no rows", share_b, "a,b\n", 0,
     "(stdin): page 1, panel 1 of 1\n\na  b  share of b\n(no rows)\n"},
    {"missing words keep a column numeric", missing_na, "k,v\na,NA\nb,2.5\nc,NULL\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk    v\na    -\nb  2.5\nc    -\n"},
    {"without the words they are text", none, "k,v\na,NA\nb,2.5\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk  v\na  NA\nb  2.5\n"},
    {"a missing word has no share", missing_and_share, "k,v\na,NA\nb,1\nc,3\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk  v  share of v\na  -           -\nb  1      25.00%\nc  3  "
     "    "
     "75.00%\n"},
    {"a short row is padded", pad, "a,b,c\n1,2,3\n4\n", 0,
     "(stdin): page 1, panel 1 of 1\n\na  b  c\n1  2  3\n4  -  -\n"},
    {"a short row is refused by default", none, "a,b,c\n1,2,3\n4\n", 2,
     "line 3: 1 field, but the header has 3"},
    {"a long row is refused under pad", pad, "a,b\n1,2\n3,4,5\n", 2,
     "line 3: 3 fields, but the header has 2"},
    {"row names under an empty heading", pad_missing, "\"x\",\"y\"\n\"r1\",1,NA\n\"r2\",2,3\n", 0,
     "(stdin): page 1, panel 1 of 1\n\n    x  y\nr1  1  -\nr2  2  3\n"},
    // A header one field short reads the rows' first fields as row names
    // only when every row has them; else the first row is too long.
    {"row names, then a row without one", pad, "x,y\nr1,1,2\n3,4\n", 2,
     "line 2: 3 fields, but the header has 2 (with row names every row has 3, but line 3 has 2)"},
    {"row names, then a row without one further down", pad, "x,y\nr1,1,2\nr2,3,4\n5,6\n", 2,
     "line 2: 3 fields, but the header has 2 (with row names every row has 3, but line 4 has 2)"},
    {"row names, then a short row", pad, "x,y\nr1,1,2\nr2,3,4\n5\n", 2,
     "line 2: 3 fields, but the header has 2 (with row names every row has 3, but line 4 has 1)"},
    {"row names, then a row too long for them", pad, "x,y\nr1,1,2\nr2,3,4,5\n", 2,
     "line 2: 3 fields, but the header has 2 (with row names every row has 3, but line 3 has 4)"},
    {"row names under a heading of two lines, a blank line, then a row without one", pad,
     "\"x\nx\",y\r\nr1,\"1\r2\",2\r\n\r\nr3\n", 2,
     "line 3: 3 fields, but the header has 2 (with row names every row has 3, but line 6 has 1)"},
    // Under pad a blank line is no row, and no short row either.
    {"row names under a heading of two lines, then a blank line", pad,
     "\"x\nx\",y\r\nr1,\"1\r2\",2\r\n\r\nr3,3,4\n", 0,
     "(stdin): page 1, panel 1 of 1\n\n    x x  y\nr1  1    2\n    2\nr3  3    4\n"},
    {"blank lines are no rows under pad, CR CR LF among them", pad, "a,b\n1,2\n\n3\n\r\r\n4,5\n", 0,
     "(stdin): page 1, panel 1 of 1\n\na  b\n1  2\n3  -\n4  5\n"},
    {"a blank line is a short row by default", none, "a,b\n1,2\n\n3,4\n", 2,
     "line 3: 1 field, but the header has 2"},
    {"row names are refused by default", none, "x,y\nr1,1,2\n", 2,
     "line 2: 3 fields, but the header has 2"},
    {"numbers shown as written align right", none, "k,v\na,0.1\nb,0.30000000000000004\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk                    v\na                  0.1\nb  "
     "0.30000000000000004\n"},
    {"a wide cell wraps", wrap, "k,t\na,abcdefghi\nb,xy\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk  t\na  abcd\n   efgh\n   i\nb  xy\n"},
    {"a wide cell is cut", cut, "k,t\na,abcdefghi\nb,xy\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk  t\na  abc\xE2\x80\xA6\nb  xy\n"},
    {"numbers are never fitted", wrap, "k,n\na,123456789\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk          n\na  123456789\n"},
    {"numbers shown as written are never fitted", wrap, "k,v\na,0.1\nb,0.30000000000000004\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk                    v\na                  0.1\nb  "
     "0.30000000000000004\n"},
    {"a UTF-16 table", utf16,
     std::string("k\0,\0v\0\n\0\xE9\0,\0"
                 "1\0\n\0",
                 16),
     0, "(stdin): page 1, panel 1 of 1\n\nk  v\n\xC3\xA9  1\n"},
    {"a NUL after UTF-16 is bad input", utf16,
     std::string("k\0,\0v\0\n\0\0\0,\0"
                 "1\0\n\0",
                 16),
     2, "line 2, column 1: a NUL byte, which no text holds"},
    // A total row between two groups leaves the wrapped cells their room.
    {"wrapped cells after a total row", wrap_in_groups,
     "g,t,v\na,abcdefghijklmno,1\nb,pqrstuvwxyzABCD,2\n", 0,
     "(stdin): page 1, panel 1 of 1\ng=a\n\nt       v\nabcde   1\nfghij\nklmno\nsum of  1\n"
     "\n(stdin): page 2, panel 1 of 1\ng=b\n\nt       v\npqrst   2\nuvwxy\nzABCD\nsum of  "
     "2\ntotal   3\n"},
    {"two columns of one name", share_b, "a,b,b\nx,1,2\n", 2,
     "--share: 'b' is ambiguous: columns 2 and 3 are both named so"},
    // Tables as people keep them.
    {"a preamble skipped, a quote in it", skip2, "Weather export\nunits: \"mm\nk,v\na,1\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk  v\na  1\n"},
    {"a preamble longer than the table", skip3, "title\n", 2,
     "the table is empty: it has 1 line, and --skip passes over 3"},
    {"a preamble and no header after it", skip2, "title\nnote\n\n", 2,
     "the table is empty: no header line after the 2 lines --skip passes over"},
    {"comment lines above and between rows", comments, "# made by x\nk,v\na,1\n# b,2\nc,3\n#\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk  v\na  1\nc  3\n"},
    {"line numbers count skipped and comment lines", skip_and_comments, "title\n#c\na,b\n1\n", 2,
     "line 4: 1 field, but the header has 2"},
    {"backslash escapes", backslashes, "k,v\na\\,b,\"say \\\"hi\\\"\"\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk    v\na,b  say \"hi\"\n"},
    {"an escaped line end is a line break in the cell", backslashes, "k,v\na,1\\\n2\nb,3\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk  v\na  1\n   2\nb  3\n"},
    {"an escape at the end of the table", backslashes, "k,v\na,1\\", 2,
     "line 2, column 4: an escape at the end of the table"},
    {"spaces around numbers under trim", trim, "k, v\na, 1\nb, 2.5\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk    v\na  1.0\nb  2.5\n"},
    {"spaces around numbers are text without it", none, "k, v\na, 1\nb, 2.5\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk   v\na   1\nb   2.5\n"},
    {"trimmed numbers total exactly", trim_sum, "k , v \na, 0.1\nb,0.2 \n\" c \" , -0.3\n", 0,
     "(stdin): page 1, panel 1 of 1\n\nk         v\na       0.1\nb       0.2\n c     -0.3\ntotal   "
     "0.0\n"},
    {"text after a closing quote and spaces", trim, "k,v\n\"a\"  b,1\n", 2,
     "line 2, column 6: text after a closing quote"},
    {"an escape that is a .tsv's separator", escape_tab_in_tsv, "k\tv\n", 2,
     "--escape: the tab is already the separator"},
    {"a comment byte that is the separator", comment_is_delimiter, "k;v\n", 2,
     "--comment: ';' is already the separator"},
    {"an escape that is the comment byte", escape_is_comment, "k\n", 2,
     "--escape: '#' is already the comment byte"},
    {"an escape trimmed away", escape_trimmed, "k\n", 2,
     "--escape: ' ' is trimmed away under --trim"},
};

// A field is bounded by what a text value holds, not by a fixed cap: the
// store keeps a copied text and its NUL in one string, and the descriptor's
// 32-bit length takes the field fitted to --max-width (a line break a byte
// at most, and the ellipsis).
TEST(tables, a_field_holds_what_a_text_value_holds) {
    EXPECT_LE(lh::longest_field + 1, std::string().max_size());
    EXPECT_LE(2 * (uint64_t)lh::longest_field + 3,
              (uint64_t)std::numeric_limits<decltype(variable_descriptor::length)>::max());
    const std::string value(100000, 'x'), table = "k,v\na," + value + "\nb,\"" + value + "\"\n";
    for (int32_t blocks : {0, 1}) {
        lh::settings s;
        s.line_width = 200000;
        s.block_rows = blocks;
        std::string listing, error;
        int status;
        if (blocks) {
            FILE *f = lh::temporary_file(error);
            ASSERT_NE(f, nullptr) << error;
            fwrite(table.data(), 1, table.size(), f);
            rewind(f);
            auto keep = [&listing](const char *p, size_t n, std::string &) {
                listing.append(p, n);
                return true;
            };
            status = lh::run_listing(s, f, keep, error);
            fclose(f);
        } else {
            status = lh::run_listing(s, table, listing, error);
        }
        ASSERT_EQ(status, 0) << error;
        EXPECT_NE(listing.find("\na  " + value + "\n"), std::string::npos)
            << "in blocks: " << blocks;
        EXPECT_NE(listing.find("\nb  " + value + "\n"), std::string::npos)
            << "in blocks: " << blocks;
    }
}

// The headings-only page is drawn by the host in every format.
TEST(tables, headings_alone_in_other_formats) {
    struct {
        void (*set)(lh::settings &);
        const char *headings, *none;
    } const cases[] = {
        {html, "<tr><th>a</th><th>b&lt;</th></tr>", "<tr><td>(no rows)</td></tr>"},
        {markdown, "| a | b\\< |", "| (no rows) |"},
    };
    for (const auto &c : cases) {
        lh::settings s;
        c.set(s);
        std::string listing, error;
        ASSERT_EQ(lh::run_listing(s, "a,b<\n", listing, error), 0) << error;
        EXPECT_NE(listing.find(c.headings), std::string::npos) << listing;
        EXPECT_NE(listing.find(c.none), std::string::npos) << listing;
        EXPECT_EQ(listing.find("panel 1 of 1\n\na"), std::string::npos) << "text page";
    }
}

void two_keys(lh::settings &s) {
    s.key = "alpha,beta";
    s.line_width = 20;
}
void rule_and_share(lh::settings &s) {
    s.options = "l";
    s.has_options = true;
    s.line_width = 8;
    s.share = "c";
}
void numbered_label(lh::settings &s) {
    s.number = true;
    s.labels = {"b=first\nsecond"};
}
void framed(lh::settings &s) {
    s.titles = {"T"};
    s.footnotes = {"F"};
}
void two_keys_pass(lh::settings &s) {
    two_keys(s);
    s.single_pass = true;
}
void numbered_pass(lh::settings &s) {
    s.number = true;
    s.line_width = 12;
    s.single_pass = true;
    s.footnotes = {"F"};
}

// A table with headings and no rows, in each format: the pages of its
// layout that a listing of one row has, then the line saying there are
// none. Listed whole, a page a panel, keys and all; in single pass one page,
// the keys in its first panel only, as a single-pass block shows them.
struct headings_case {
    const char *name;
    void (*set)(lh::settings &);
    const char *table;
    const char *text, *html, *markdown; // the whole text page; what the others hold
};

const headings_case headings_cases[] = {
    {"two keys open both panels", two_keys, "alpha,beta,gamma,delta\n",
     "(stdin): page 1, panel 1 of 2\n\nalpha  beta  gamma\n(no rows)\n\n(stdin): page 2, panel 2 "
     "of "
     "2\n\nalpha  beta  delta\n(no rows)\n",
     "<p class=\"where\">page 1, panel 1 of 2</p>\n<table>\n<thead>\n"
     "<tr><th>alpha</th><th>beta</th><th>gamma</th></tr>\n</thead>\n<tbody>\n"
     "<tr><td>(no rows)</td></tr>\n</tbody>\n</table>\n</section>\n<section>\n<h1>(stdin)</h1>\n"
     "<p class=\"where\">page 2, panel 2 of 2</p>\n<table>\n<thead>\n"
     "<tr><th>alpha</th><th>beta</th><th>delta</th></tr>\n</thead>\n<tbody>\n"
     "<tr><td>(no rows)</td></tr>\n</tbody>\n</table>\n",
     "## (stdin): page 1, panel 1 of 2\n\n| alpha | beta | gamma |\n| --- | --- | --- |\n"
     "| (no rows) |\n\n## (stdin): page 2, panel 2 of 2\n\n| alpha | beta | delta |\n"
     "| --- | --- | --- |\n| (no rows) |\n"},
    {"the key and its rule in every panel", rule_and_share, "a,b,c\n",
     "(stdin): page 1, panel 1 of 2\n\na  b  c\n-  -  -\n(no rows)\n\n(stdin): page 2, panel 2 of "
     "2\n\na  share of c\n-  ----------\n(no rows)\n",
     "<p class=\"where\">page 2, panel 2 of 2</p>\n<table>\n<thead>\n"
     "<tr><th>a</th><th>share of c</th></tr>\n</thead>\n",
     "## (stdin): page 2, panel 2 of 2\n\n| a | share of c |\n| --- | --- |\n| (no rows) |\n"},
    {"single pass: both keys blank in the later panel", two_keys_pass, "alpha,beta,gamma,delta\n",
     "(stdin): page 1, panels 1 to 2\n\nalpha  beta  gamma\n             delta\n(no rows)\n",
     "<p class=\"where\">page 1, panels 1 to 2</p>\n<table>\n<thead>\n"
     "<tr><th>alpha</th><th>beta</th><th>gamma</th></tr>\n"
     "<tr><th></th><th></th><th>delta</th></tr>\n</thead>\n<tbody>\n"
     "<tr><td>(no rows)</td></tr>\n</tbody>\n</table>\n",
     "## (stdin): page 1, panel 1 of 2\n\n| alpha | beta | gamma |\n| --- | --- | --- |\n"
     "| (no rows) |\n\n## (stdin): page 1, panel 2 of 2\n\n| alpha | beta | delta |\n"
     "| --- | --- | --- |\n| (no rows) |\n"},
    {"single pass: the number once, the footnote at the page end", numbered_pass,
     "id,name,amount\n",
     "(stdin): page 1, panels 1 to 2\n\n#  id  name\n       amount\n(no rows)\n\nF\n",
     "<tr><th class=\"n\">#</th><th>id</th><th>name</th></tr>\n"
     "<tr><th class=\"n\"></th><th></th><th>amount</th></tr>\n</thead>\n<tbody>\n"
     "<tr><td>(no rows)</td></tr>\n</tbody>\n</table>\n<p class=\"footnote\">F</p>\n</section>\n"
     "</body>",
     "| (no rows) |\n\n## (stdin): page 1, panel 2 of 2\n\n| # | id | amount |\n"
     "| ---: | --- | --- |\n| (no rows) |\n\nF\n"},
    {"a heading of two lines, row numbers", numbered_label, "a,b\n",
     "(stdin): page 1, panel 1 of 1\n\n#  a  first\n      second\n(no rows)\n",
     "<tr><th class=\"n\">#</th><th>a</th><th>first<br>second</th></tr>\n",
     "| # | a | first<br>second |\n| ---: | --- | --- |\n| (no rows) |\n"},
    {"titles and footnotes", framed, "a,b\n", "T\npage 1, panel 1 of 1\n\na  b\n(no rows)\n\nF\n",
     "<h1>T</h1>\n<p class=\"where\">page 1, panel 1 of 1</p>", "## T: page 1, panel 1 of 1\n"},
};

TEST(tables, headings_alone_as_the_layout_gives_them) {
    for (const headings_case &c : headings_cases) {
        SCOPED_TRACE(c.name);
        for (const char *format : {"text", "html", "markdown"}) {
            SCOPED_TRACE(format);
            lh::settings s;
            c.set(s);
            s.format = format;
            std::string listing, error;
            ASSERT_EQ(lh::run_listing(s, c.table, listing, error), 0) << error;
            if (s.format == "text")
                EXPECT_EQ(listing, c.text);
            else
                EXPECT_NE(listing.find(s.format == "html" ? c.html : c.markdown), std::string::npos)
                    << listing;
        }
    }
}

// The lines of each page between its page line's blank line and its last
// line: a one-row page's headings, or the headings of a page of none.
std::vector<std::string> heading_lines(const std::string &listing) {
    std::vector<std::string> lines, headings;
    for (size_t at = 0; at < listing.size();) {
        const size_t end = listing.find('\n', at);
        lines.push_back(listing.substr(at, end - at));
        at = end + 1;
    }
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find(": page ") == std::string::npos)
            continue;
        size_t last = i + 2;
        while (last + 1 < lines.size() && !lines[last + 1].empty())
            last++;
        headings.insert(headings.end(), lines.begin() + i + 2, lines.begin() + last);
    }
    return headings;
}

// A row no wider than its headings changes no width: the page of no rows
// shows the headings of every panel of the listing with that row.
TEST(tables, headings_alone_are_those_of_a_listing) {
    struct {
        void (*set)(lh::settings &);
        const char *header, *row;
    } const cases[] = {
        {two_keys, "alpha,beta,gamma,delta\n", "a,b,c,d\n"},
        {rule_and_share, "a,b,c\n", "x,y,1\n"},
        {numbered_label, "a,b\n", "x,y\n"},
    };
    for (const auto &c : cases) {
        lh::settings s;
        c.set(s);
        std::string none, one, error;
        ASSERT_EQ(lh::run_listing(s, c.header, none, error), 0) << error;
        ASSERT_EQ(lh::run_listing(s, std::string(c.header) + c.row, one, error), 0) << error;
        const std::vector<std::string> headings = heading_lines(one);
        EXPECT_FALSE(headings.empty()) << one;
        EXPECT_EQ(heading_lines(none), headings) << none << "\n" << one;
    }
}

// A listing of one row whose cells take a line each, with the row's lines
// on every page (a line a panel of a single-pass page) in place of one
// line saying there are none.
std::string rows_said_none(const std::string &one) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < one.size();) {
        const size_t end = one.find('\n', at);
        lines.push_back(one.substr(at, end - at));
        at = end + 1;
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) {
        const size_t page = lines[i].find(": page ");
        if (page == std::string::npos) {
            out += lines[i] + "\n";
            continue;
        }
        const size_t to = lines[i].find("panels 1 to ", page);
        const size_t row_lines = to == std::string::npos ? 1 : std::stoul(lines[i].substr(to + 12));
        size_t end = i + 2;
        while (end < lines.size() && !lines[end].empty())
            end++;
        for (size_t k = i; k + row_lines < end; k++)
            out += lines[k] + "\n";
        out += "(no rows)\n";
        i = end - 1;
    }
    return out;
}

void labelled_key(lh::settings &s) {
    s.labels = {"a=the\nkey"};
    s.line_width = 6;
}

// The headings-only pages are those of a listing of one row no wider than
// its headings, whole or in single pass, the row said to be none.
TEST(tables, headings_alone_are_the_pages_of_one_row) {
    struct {
        void (*set)(lh::settings &);
        const char *header, *row;
    } const cases[] = {
        {two_keys, "alpha,beta,gamma,delta\n", "a,b,c,d\n"},
        {rule_and_share, "a,b,c\n", "x,y,1\n"},
        {numbered_label, "a,b\n", "x,y\n"},
        {labelled_key, "a,b,c\n", "x,y,z\n"},
    };
    for (const auto &c : cases)
        for (bool single_pass : {false, true}) {
            SCOPED_TRACE(std::string(c.header) + (single_pass ? " in single pass" : " whole"));
            lh::settings s;
            c.set(s);
            s.single_pass = single_pass;
            std::string none, one, error;
            ASSERT_EQ(lh::run_listing(s, c.header, none, error), 0) << error;
            ASSERT_EQ(lh::run_listing(s, std::string(c.header) + c.row, one, error), 0) << error;
            EXPECT_NE(none, one);
            EXPECT_EQ(none, rows_said_none(one)) << one;
        }
}

// The host's total rows keep their mark in HTML; the table's rows have none.
TEST(tables, total_rows_are_marked_in_html) {
    lh::settings s;
    s.format = "html";
    s.sum = "v";
    std::string listing, error;
    ASSERT_EQ(lh::run_listing(s, "k,v\na,1\nb,2\n", listing, error), 0) << error;
    EXPECT_NE(listing.find("<tr class=\"total\"><td>total</td><td class=\"n\">3</td></tr>"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("<tr><td>a</td>"), std::string::npos) << listing;
}

TEST(tables, listings_of_tables_as_they_come) {
    for (const listing_case &c : listing_cases) {
        SCOPED_TRACE(c.name);
        lh::settings s;
        c.set(s);
        std::string listing, error;
        const int status = lh::run_listing(s, c.table, listing, error);
        EXPECT_EQ(status, c.status) << error;
        EXPECT_EQ(status == 0 ? listing : error, c.want);
    }
}

} // namespace
