// listing-host's quick paths against the slow ones they stand for: the
// in-place CSV reader against the records each table holds, the number
// survey against read_decimal, and the quick double reading and fixed-point
// printing against the library, bit for bit and byte for byte.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "procedure/list_table.h"
#include "reading/byte_runs.h"
#include "reading/csv.h"
#include "rendering/number_text.h"
#include "survey/decimal.h"
#include "survey/survey.h"
#include "table_file.h"

namespace {

using records = std::vector<std::vector<std::string>>;

struct csv_case {
    const char *name;
    std::string text;
    records want;
    const char *error; // "" when the table reads to its end
};

const csv_case csv_cases[] = {
    {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, ""},
    {"no line end at the end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}, ""},
    {"empty fields", ",\n,x\ny,\n", {{"", ""}, {"", "x"}, {"y", ""}}, ""},
    {"quotes, commas and doubled quotes",
     "k,v\n\"a,b\",\"say \"\"hi\"\"\"\n\"\",\"\"\"\"\n",
     {{"k", "v"}, {"a,b", "say \"hi\""}, {"", "\""}},
     ""},
    {"line breaks of three kinds inside quotes",
     "k\n\"1\r\n2\r3\n4\"\nlast\n",
     {{"k"}, {"1\n2\n3\n4"}, {"last"}},
     ""},
    {"CR, CRLF and LF line ends, blank lines at the end",
     "a,b\r1,2\r\n3,4\n5,6\r\n\r\n\n\r",
     {{"a", "b"}, {"1", "2"}, {"3", "4"}, {"5", "6"}},
     ""},
    {"a byte order mark", "\xEF\xBB\xBFid\nx\n", {{"id"}, {"x"}}, ""},
    {"a blank line between rows is one empty field",
     "a\n1\n\n2\n",
     {{"a"}, {"1"}, {""}, {"2"}},
     ""},
    {"quoted after shifted text", "\"x\"\"y\",z,\"w\"\n", {{"x\"y", "z", "w"}}, ""},
    {"a quote left open", "a\n\"open\n", {{"a"}}, "line 2, column 1: a quoted field is not closed"},
    {"text after a closing quote",
     "a\n\"x\"y\n",
     {{"a"}},
     "line 2, column 4: text after a closing quote"},
    {"a NUL byte",
     std::string("a,b\nab\0cd,1\n", 12),
     {{"a", "b"}},
     "line 2, column 3: a NUL byte, which no text holds"},
    {"a NUL byte in quotes",
     std::string("a\n\"x\ny\0\"\n", 9),
     {{"a"}},
     "line 3, column 2: a NUL byte, which no text holds"},
};

// Reads `text` by `dialect` and checks the records, the error, and that the
// fields lie packed in order, each ending at a NUL of its own.
void check_reading(const std::string &source, const lh::csv_dialect &dialect, size_t longest,
                   const records &want, const char *want_error) {
    std::string text = source;
    lh::csv_reader in(text, dialect, longest);
    std::vector<std::string_view> fields;
    std::string error;
    records got;
    while (in.next(fields, error)) {
        got.emplace_back();
        for (std::string_view f : fields) {
            ASSERT_GE(f.data(), text.data());
            ASSERT_LE(f.data() + f.size(), text.data() + text.size());
            EXPECT_EQ(f.data()[f.size()], '\0');
            got.back().emplace_back(f);
        }
    }
    EXPECT_EQ(error, want_error);
    EXPECT_EQ(got, want);
    if (*want_error)
        return;
    // What the reader left is the same fields, in order, with filler
    // between them.
    ASSERT_LE(in.packed_size(), text.size() + 1);
    lh::packed_fields walk(text.data());
    for (const std::vector<std::string> &record : want)
        for (const std::string &field : record) {
            size_t size;
            const char *f = walk.next(size);
            EXPECT_EQ(std::string(f, size), field);
            EXPECT_LE(f + size + 1, text.data() + in.packed_size());
        }
}

TEST(csv_reader, reads_each_table_in_place) {
    for (const csv_case &c : csv_cases) {
        SCOPED_TRACE(c.name);
        check_reading(c.text, lh::csv_dialect(), lh::longest_field, c.want, c.error);
    }
}

lh::csv_dialect skipping(long lines) {
    lh::csv_dialect d;
    d.skip = lines;
    return d;
}
lh::csv_dialect commented(char c) {
    lh::csv_dialect d;
    d.comment = c;
    return d;
}
lh::csv_dialect escaped(char c) {
    lh::csv_dialect d;
    d.escape = c;
    return d;
}
lh::csv_dialect escaped_and_commented() {
    lh::csv_dialect d;
    d.escape = '\\';
    d.comment = '#';
    return d;
}
lh::csv_dialect trimmed(char delimiter = ',') {
    lh::csv_dialect d;
    d.trim = true;
    d.delimiter = delimiter;
    return d;
}
lh::csv_dialect blank_lines_skipped() {
    lh::csv_dialect d;
    d.blank_lines_skipped = true;
    return d;
}
lh::csv_dialect all_rules() {
    lh::csv_dialect d;
    d.skip = 1;
    d.comment = '#';
    d.escape = '\\';
    d.trim = true;
    d.blank_lines_skipped = true;
    return d;
}

struct dialect_case {
    const char *name;
    std::string text;
    lh::csv_dialect dialect;
    records want;
    const char *error;
    size_t longest = lh::longest_field;
};

const dialect_case dialect_cases[] = {
    // Skipped lines are physical lines, whatever they hold.
    {"lines skipped, a quote in one",
     "title \"open\nnotes\na,b\n1,2\n",
     skipping(2),
     {{"a", "b"}, {"1", "2"}},
     ""},
    {"lines skipped, ended by CRLF and CR", "t1\r\nt2\ra\r1\n", skipping(2), {{"a"}, {"1"}}, ""},
    {"a byte order mark before the skipped line",
     "\xEF\xBB\xBFtitle\na\n1\n",
     skipping(1),
     {{"a"}, {"1"}},
     ""},
    {"line numbers count the skipped lines",
     "t\na\n\"x\"y\n",
     skipping(1),
     {{"a"}},
     "line 3, column 4: text after a closing quote"},
    {"more lines skipped than the text has", "t\n", skipping(5), {}, ""},
    {"a NUL in a skipped line",
     std::string("t\0\na\n", 5),
     skipping(1),
     {},
     "line 1, column 2: a NUL byte, which no text holds"},
    // Comment lines, anywhere outside quotes.
    {"comment lines above, between and after",
     "#c\na,b\n# mid\n1,2\n#end",
     commented('#'),
     {{"a", "b"}, {"1", "2"}},
     ""},
    {"a comment byte inside quotes is text",
     "a\n\"x\n#y\"\n",
     commented('#'),
     {{"a"}, {"x\n#y"}},
     ""},
    {"a comment byte later in a line is text",
     "a,b\n1,#2\n",
     commented('#'),
     {{"a", "b"}, {"1", "#2"}},
     ""},
    {"a blank line before a row is still a record",
     "a\n1\n#c\n\n2\n",
     commented('#'),
     {{"a"}, {"1"}, {""}, {"2"}},
     ""},
    {"blank and comment lines that end the table",
     "a\n1\n\n#c\r\n\r",
     commented('#'),
     {{"a"}, {"1"}},
     ""},
    {"line numbers count the comment lines",
     "#c\na\n#d\n\"x\"y\n",
     commented('#'),
     {{"a"}},
     "line 4, column 4: text after a closing quote"},
    {"a NUL in a comment line",
     std::string("a\n#x\0\n", 7),
     commented('#'),
     {{"a"}},
     "line 2, column 3: a NUL byte, which no text holds"},
    // An escaped byte is field text.
    {"escaped quotes and separators",
     "k,v\n\\\"a,b\\,c\n",
     escaped('\\'),
     {{"k", "v"}, {"\"a", "b,c"}},
     ""},
    {"escapes inside quotes",
     "\"say \\\"hi\\\"\",\"a\\\\b\"\n",
     escaped('\\'),
     {{"say \"hi\"", "a\\b"}},
     ""},
    {"a doubled quote is still a quote", "\"a\"\"b\"\n", escaped('\\'), {{"a\"b"}}, ""},
    {"an escaped letter is the letter", "\\n\\t\\x\n", escaped('\\'), {{"ntx"}}, ""},
    {"an escaped line end is a line break in the cell",
     "a\\\nb,c\n\"d\\\r\ne\"\r\\\rf\n",
     escaped('\\'),
     {{"a\nb", "c"}, {"d\ne"}, {"\nf"}},
     ""},
    {"line numbers count escaped line ends",
     "a\\\nb\n\"x\"y\n",
     escaped('\\'),
     {{"a\nb"}},
     "line 3, column 4: text after a closing quote"},
    {"a line an escaped line end continues is no comment",
     "a,b\n1,x\\\n#y\n#z\n",
     escaped_and_commented(),
     {{"a", "b"}, {"1", "x\n#y"}},
     ""},
    {"an escape at the end of the table",
     "a\n1\\",
     escaped('\\'),
     {{"a"}},
     "line 2, column 2: an escape at the end of the table"},
    {"an escaped NUL",
     std::string("a\n\\\0\n", 6),
     escaped('\\'),
     {{"a"}},
     "line 2, column 2: a NUL byte, which no text holds"},
    // Spaces and tabs around a field, outside quotes, are no part of it.
    {"spaces around fields", "a , b\n 1,\t2.5 \n", trimmed(), {{"a", "b"}, {"1", "2.5"}}, ""},
    {"spaces around a quoted field", "  \"x y\"  , z\n", trimmed(), {{"x y", "z"}}, ""},
    {"spaces inside a field or quotes stay", " a b ,\" x \"\n", trimmed(), {{"a b", " x "}}, ""},
    {"a field of spaces is empty", "a,  ,b\n", trimmed(), {{"a", "", "b"}}, ""},
    {"tabs separate, spaces are trimmed",
     "a\t b \t\tc\n",
     trimmed('\t'),
     {{"a", "b", "", "c"}},
     ""},
    {"text after spaces after a closing quote",
     "\"x\"  y\n",
     trimmed(),
     {},
     "line 1, column 6: text after a closing quote"},
    // Blank lines skipped.
    {"blank lines skipped, CR CR LF among them",
     "\n\na\n\n1\r\r\n2\n\n",
     blank_lines_skipped(),
     {{"a"}, {"1"}, {"2"}},
     ""},
    // All at once.
    {"every rule together",
     "Export\n# kind\n kind , n\n\nrain, 1\\,5 \n#\n \"snow\\\"\" ,\\ 2\n",
     all_rules(),
     {{"kind", "n"}, {"rain", "1,5"}, {"snow\"", " 2"}},
     ""},
    {"escaped spaces stay under trim", "t\n\\  a\\ ,b\n", all_rules(), {{"  a ", "b"}}, ""},
    // What a field may hold, as read.
    {"a field past the bound",
     "ab,cdef\n",
     lh::csv_dialect(),
     {},
     "line 1, column 4: a field "
     "longer than 3 bytes, the most a text value holds",
     3},
    {"a quoted field past the bound, where it opens",
     "a\n\"x\ny\nzz\"\n",
     lh::csv_dialect(),
     {{"a"}},
     "line 2, column 1: a field longer than 3 bytes, the most a text value holds",
     3},
    {"a field at the bound once its escape is gone", "a\\,b\n", escaped('\\'), {{"a,b"}}, "", 3},
};

TEST(csv_reader, reads_each_dialect_in_place) {
    for (const dialect_case &c : dialect_cases) {
        SCOPED_TRACE(c.name);
        check_reading(c.text, c.dialect, c.longest, c.want, c.error);
    }
}

// A cell holds 65535 lines; a field of more is refused where it opens,
// quoted or made of escaped line ends.
TEST(csv_reader, a_field_holds_as_many_lines_as_a_cell) {
    for (const char *end : {"\n", "\r\n"})
        for (bool escape : {false, true})
            for (long lines : {lh::most_cell_lines, lh::most_cell_lines + 1}) {
                SCOPED_TRACE(std::to_string(lines) + (escape ? " escaped" : " quoted"));
                std::string field;
                for (long k = 1; k < lines; k++)
                    field += std::string("x") + (escape ? "\\" : "") + end;
                field += "x";
                const std::string text = "a,b\n1," + (escape ? field : "\"" + field + "\"") + "\n";
                lh::csv_dialect d;
                if (escape)
                    d.escape = '\\';
                std::string copy = text, error;
                lh::csv_reader in(copy, d);
                std::vector<std::string_view> fields;
                ASSERT_TRUE(in.next(fields, error));
                const bool read = in.next(fields, error);
                if (lines <= lh::most_cell_lines) {
                    ASSERT_TRUE(read) << error;
                    EXPECT_EQ((long)std::count(fields[1].begin(), fields[1].end(), '\n'),
                              lines - 1);
                } else {
                    EXPECT_FALSE(read);
                    EXPECT_EQ(error,
                              "line 2, column 3: a field of more than 65535 lines, the most a "
                              "cell holds");
                }
            }
}

// The packed fields, walked with their end known (in blocks) and without
// (strlen), are the records read, each ending at its NUL.
void check_walks(const std::string &packed, const records &want) {
    lh::packed_fields blocks(packed.data(), packed.data() + packed.size()), bytes(packed.data());
    for (const std::vector<std::string> &record : want)
        for (const std::string &field : record) {
            size_t size, byte_size;
            const char *f = blocks.next(size);
            ASSERT_EQ(bytes.next(byte_size), f);
            ASSERT_EQ(byte_size, size);
            ASSERT_EQ(std::string(f, size), field);
            ASSERT_EQ(strlen(f), size);
        }
}

// Reads `text` by `dialect` on the quick path and on the slower one, and
// checks that both give the same records, packed alike, and the same
// refusal; false when the text cannot go both ways. A text longer than the
// field bound takes the slower path, so a bound one byte short of the text
// sends any text there.
bool read_both_ways(const std::string &text, const lh::csv_dialect &dialect) {
    auto read = [&](size_t longest, std::string &packed, std::string &error) {
        packed = text;
        lh::csv_reader in(packed, dialect, longest);
        std::vector<std::string_view> fields;
        records got;
        while (in.next(fields, error))
            got.emplace_back(fields.begin(), fields.end());
        packed.resize(error.empty() ? in.packed_size() : 0);
        return got;
    };
    std::string quick_text, slow_text, quick_error, slow_error;
    const records quick = read(lh::longest_field, quick_text, quick_error);
    // A field as long as the whole text is past that bound.
    if (text.empty() ||
        (quick.size() == 1 && quick[0].size() == 1 && quick[0][0].size() + 3 > text.size()))
        return false;
    const records slow = read(text.size() - 1, slow_text, slow_error);
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(slow_error, quick_error);
    EXPECT_EQ(slow, quick);
    EXPECT_EQ(slow_text, quick_text);
    if (quick_error.empty())
        check_walks(quick_text, quick);
    return true;
}

// The slower path reads the default dialect, and the line rules, as the
// quick one does.
TEST(csv_reader, the_slower_path_reads_as_the_quick_one) {
    std::mt19937 rng(5);
    static const char bytes[] = ",,\"\"\r\n\nab 1#\xEF\xBB\xBF";
    const lh::csv_dialect dialects[] = {lh::csv_dialect(), skipping(1), skipping(2), commented('#'),
                                        blank_lines_skipped()};
    int compared = 0;
    for (int trial = 0; trial < 20000 && !testing::Test::HasFailure(); trial++) {
        std::string text(rng() % 24, ' ');
        for (char &c : text)
            c = rng() % 200 ? bytes[rng() % (sizeof bytes - 1)] : '\0';
        if (rng() % 8 == 0)
            text = "\xEF\xBB\xBF" + text;
        lh::csv_dialect dialect = dialects[rng() % 5];
        if (rng() % 4 == 0) // two line rules at once
            dialect.comment = '#';
        compared += read_both_ways(text, dialect);
    }
    EXPECT_GT(compared, 15000);
}

// A table of long runs of field text between the bytes that matter to the
// reader, so that runs end anywhere in a block of sixteen and past it: the
// separator, quotes alone and doubled, CR, LF and CRLF, now and then a NUL,
// and the text's own end at any distance from a block's.
std::string long_runs_table(std::mt19937 &rng, char delimiter, size_t longest_run,
                            const char *run_bytes = "ab1 ,;|\t.-x") {
    const std::string marks[] = {
        std::string(1, delimiter), std::string(1, delimiter), "\"", "\"\"", "\n", "\r\n", "\r"};
    std::string text;
    const int pieces = 1 + (int)(rng() % 12);
    for (int i = 0; i < pieces; i++) {
        const size_t run = rng() % (longest_run + 1);
        for (size_t k = 0; k < run; k++)
            text += run_bytes[rng() % strlen(run_bytes)];
        text += rng() % 300 ? marks[rng() % 7] : std::string(1, '\0');
    }
    return text;
}

// Where the quick path scans sixteen bytes at a time: every separator
// the reader takes, fields of every length around a block's.
TEST(csv_reader, the_block_scan_reads_as_the_slower_path) {
    struct scan_case {
        const char *name;
        char delimiter;
        size_t longest_run;
        const char *run_bytes = nullptr; // the usual mix, stops among them
    };
    const scan_case cases[] = {
        {"commas, short runs", ',', 20},
        {"commas, long runs", ',', 200},
        {"commas, long clean runs", ',', 700, "ab1 .-x"},
        {"quotes in long clean runs", ',', 700, "ab1 .\"-x"},
        {"semicolons", ';', 40},
        {"tabs", '\t', 40},
        {"bars", '|', 40},
        {"spaces", ' ', 40},
        {"a letter", 'x', 40},
        {"a byte beyond ASCII", '\xA7', 40},
    };
    for (const scan_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(23);
        lh::csv_dialect dialect;
        dialect.delimiter = c.delimiter;
        int compared = 0;
        for (int trial = 0; trial < 3000 && !testing::Test::HasFailure(); trial++)
            compared += read_both_ways(
                c.run_bytes ? long_runs_table(rng, c.delimiter, c.longest_run, c.run_bytes)
                            : long_runs_table(rng, c.delimiter, c.longest_run),
                dialect);
        EXPECT_GT(compared, 2500);
    }
}

// The block scans against the byte-at-a-time loops they stand for, for a
// stop at every distance from the start and from the readable end.
TEST(byte_runs, block_scans_find_the_first_stop) {
    std::mt19937 rng(29);
    const char stops_of[] = {',', '"', '\t', '\xA7'};
    for (int trial = 0; trial < 20000; trial++) {
        const char stop = stops_of[rng() % 4];
        bool stops[256] = {};
        for (unsigned char b :
             {(unsigned char)stop, (unsigned char)'\r', (unsigned char)'\n', (unsigned char)'\0'})
            stops[b] = true;
        std::string text(1 + rng() % 70, 'a');
        for (char &ch : text)
            ch = rng() % 12 ? "abc;,\"\t\xA7 9"[rng() % 11] : "\r\n\0"[rng() % 3];
        const size_t from = rng() % text.size();
        const char *p = text.c_str() + from, *end = text.c_str() + text.size() + 1;
        SCOPED_TRACE(testing::PrintToString(text) + " from " + std::to_string(from));
        ASSERT_EQ(lh::run_end(p, end, stop, stops), lh::run_end_bytes(p, stops));
        ASSERT_EQ(lh::nul_at_or_after(p, end), lh::nul_bytes(p));
    }
}

// Number-like texts: digits with zeros, points, signs and exponents, and
// now and then a byte that spoils them.
std::string number_like(std::mt19937_64 &rng) {
    static const char parts[] = "0000123456789..--++eE";
    std::string s;
    const size_t n = 1 + rng() % 24;
    for (size_t i = 0; i < n; i++)
        s += rng() % 40 ? parts[rng() % (sizeof parts - 1)] : "x 5,"[rng() % 4];
    return s;
}

// Plain decimals of every size, most of which read_double takes quickly.
std::string plain_number(std::mt19937_64 &rng) {
    std::string s = rng() % 3 ? "" : rng() % 2 ? "-" : "+";
    const size_t whole = rng() % 12, most = rng() % 4 ? 8 : 25, places = rng() % most;
    for (size_t i = 0; i < whole; i++)
        s += (char)('0' + rng() % 10);
    if (whole == 0 || places || rng() % 4 == 0)
        s += '.';
    for (size_t i = 0; i < places || (whole == 0 && i == 0); i++)
        s += (char)('0' + rng() % 10);
    if (rng() % 5 == 0)
        s += "e" + std::to_string((int)(rng() % 60) - 30);
    return s;
}

TEST(number_text, read_shape_agrees_with_read_decimal) {
    const char *fixed[] = {"0",
                           "-0",
                           "007",
                           "0.5",
                           ".5",
                           "5.",
                           "+12",
                           "1e5",
                           "1E+5",
                           "2.50e-3",
                           "-.0",
                           "00.5",
                           "1e",
                           "e5",
                           "+-5",
                           "1.2.3",
                           "",
                           "-",
                           ".",
                           "2147483647",
                           "2147483648",
                           "-2147483648",
                           "-2147483649",
                           "9223372036854775807",
                           "9223372036854775808",
                           "-9223372036854775808",
                           "-9223372036854775809",
                           "00000000000000000000001",
                           "12345678901234567890",
                           "1e999999999999"};
    std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; i++)
        texts.push_back(i % 2 ? number_like(rng) : plain_number(rng));
    for (const std::string &t : texts) {
        SCOPED_TRACE(t);
        lh::decimal d;
        lh::number_shape s;
        const bool dec = lh::read_decimal(t, d);
        ASSERT_EQ(lh::read_shape(t.data(), t.data() + t.size(), s), dec);
        // The survey's reading of a field, which ends at a NUL, says the same.
        lh::number_shape f;
        ASSERT_EQ(lh::field_shape(t.c_str(), t.size(), f), dec);
        if (!dec)
            continue;
        EXPECT_EQ(f.places, s.places);
        EXPECT_EQ(f.figures, s.figures);
        EXPECT_EQ(f.magnitude, s.magnitude);
        EXPECT_EQ(f.integer_form, s.integer_form);
        EXPECT_EQ(f.exponent_form, s.exponent_form);
        EXPECT_EQ(f.leading_zero, s.leading_zero);
        if (s.integer_form) {
            EXPECT_EQ(f.fits_int64, s.fits_int64);
            EXPECT_EQ(f.fits_int32, s.fits_int32);
        }
        EXPECT_EQ(s.places, d.places);
        EXPECT_EQ(s.figures, d.figures);
        EXPECT_EQ(s.magnitude, d.magnitude());
        EXPECT_EQ(s.integer_form, d.integer_form);
        EXPECT_EQ(s.exponent_form, d.exponent_form);
        EXPECT_EQ(s.leading_zero, d.leading_zero);
        if (!d.integer_form)
            continue;
        // The range against the library's own integer reading.
        const char *b = t.data() + (t[0] == '+');
        int64_t v = 0;
        auto r = std::from_chars(b, t.data() + t.size(), v);
        const bool fits = r.ec == std::errc() && r.ptr == t.data() + t.size();
        EXPECT_EQ(s.fits_int64, fits);
        EXPECT_EQ(s.fits_int32, fits && v >= INT32_MIN && v <= INT32_MAX);
    }
}

// The survey's column of a few numbers against the same column made from
// read_shape, value by value: its type, and the places and digits that
// fix its format.
TEST(number_text, survey_columns_agree_with_read_shape) {
    std::mt19937_64 rng(19);
    for (int i = 0; i < 20000; i++) {
        std::string table = "x\n";
        lh::column want;
        const int values = 1 + (int)(rng() % 3);
        for (int k = 0; k < values; k++) {
            const std::string t = rng() % 4 ? plain_number(rng) : number_like(rng);
            if (t.find_first_of("\" ,\r\n") != std::string::npos)
                continue;
            table += t + "\n";
            lh::number_shape d;
            if (t.empty() || want.type == 'c')
                continue;
            if (!lh::read_shape(t.data(), t.data() + t.size(), d) || d.leading_zero) {
                want.type = 'c';
                continue;
            }
            want.places = std::max(want.places, d.places);
            want.figures = std::max(want.figures, d.figures);
            want.int_digits = std::max(want.int_digits, d.magnitude + 1);
            want.exponent |= d.exponent_form;
            if (d.integer_form && want.type != 'f' && d.fits_int64)
                want.type = d.fits_int32 && want.type == 'i' ? 'i' : 'L';
            else
                want.type = 'f';
        }
        SCOPED_TRACE(table);
        lh::table_shape shape;
        std::string error;
        ASSERT_TRUE(lh::survey(table, shape, lh::read_rules{}, error)) << error;
        const lh::column &got = shape.cols[0];
        if (!got.any || want.type == 'c') {
            EXPECT_EQ(got.type, 'c');
            continue;
        }
        EXPECT_EQ(got.places, want.places);
        EXPECT_EQ(got.figures, want.figures);
        EXPECT_EQ(got.int_digits, want.int_digits);
        EXPECT_EQ(got.exponent, want.exponent);
        if (!got.as_written) { // else the value check made it text
            EXPECT_EQ(got.type, want.type);
        }
    }
}

TEST(number_text, read_double_is_the_library_s_nearest_double) {
    std::mt19937_64 rng(11);
    int quick_range = 0;
    for (int i = 0; i < 200000; i++) {
        const std::string t = i % 10 ? plain_number(rng) : number_like(rng);
        SCOPED_TRACE(t);
        // Which texts are numbers: from_chars. Their nearest double: strtod,
        // since the i386 from_chars rounds twice in its quick range (x87).
        const char *b = t.data() + (!t.empty() && t[0] == '+');
        double parsed = 0;
        auto r = std::from_chars(b, t.data() + t.size(), parsed, std::chars_format::general);
        const bool ok = r.ec == std::errc() && r.ptr == t.data() + t.size();
        double want = ok ? strtod(b, nullptr) : 0;
        if (want == 0)
            want = 0;
        double got = -1;
        ASSERT_EQ(lh::read_double(t.data(), t.data() + t.size(), got), ok);
        if (!ok)
            continue;
        uint64_t a, c;
        memcpy(&a, &want, 8);
        memcpy(&c, &got, 8);
        ASSERT_EQ(c, a) << got << " beside " << want;
        quick_range += t.size() < 12;
    }
    EXPECT_GT(quick_range, 10000); // the cases reached the quick path's sizes
}

// Whole numbers of every length a 64-bit column holds, signs and the ends
// of both ranges included.
std::string whole_text(std::mt19937_64 &rng) {
    static const char *const ends[] = {"2147483647",
                                       "-2147483648",
                                       "9223372036854775807",
                                       "-9223372036854775808",
                                       "999999999",
                                       "1000000000",
                                       "999999999999999999",
                                       "1000000000000000000",
                                       "0",
                                       "-0",
                                       "+7"};
    if (rng() % 8 == 0)
        return ends[rng() % (sizeof ends / sizeof *ends)];
    std::string s = rng() % 3 ? "" : rng() % 2 ? "-" : "+";
    const size_t n = 1 + rng() % 19;
    s += (char)('1' + rng() % 9);
    for (size_t i = 1; i < n; i++)
        s += (char)('0' + rng() % 10);
    return s;
}

// What the capture hands the module for a field: the same bits as the
// general readers, whichever quick path the field takes.
TEST(number_text, read_field_is_the_general_readers_value) {
    std::mt19937_64 rng(17);
    for (int i = 0; i < 200000; i++) {
        const std::string t = whole_text(rng);
        SCOPED_TRACE(t);
        int64_t want = 0;
        const char *b = t.data() + (t[0] == '+');
        auto r = std::from_chars(b, t.data() + t.size(), want);
        if (r.ec != std::errc())
            continue; // beyond 64 bits: the survey makes such a column a real one
        uint64_t bits = ~0ull;
        if (want >= INT32_MIN && want <= INT32_MAX) {
            lh::read_field('i', t.c_str(), t.size(), bits);
            int32_t got;
            memcpy(&got, &bits, 4);
            ASSERT_EQ(got, (int32_t)want);
        }
        lh::read_field('L', t.c_str(), t.size(), bits);
        ASSERT_EQ((int64_t)bits, want);
    }
    int reals = 0;
    for (int i = 0; i < 200000; i++) {
        const std::string t = i % 10 ? plain_number(rng) : number_like(rng);
        SCOPED_TRACE(t);
        double want;
        if (!lh::read_double(t.data(), t.data() + t.size(), want))
            continue; // no number: the survey makes such a column text
        uint64_t bits = 0, want_bits;
        lh::read_field('f', t.c_str(), t.size(), bits);
        memcpy(&want_bits, &want, 8);
        ASSERT_EQ(bits, want_bits);
        reals++;
    }
    EXPECT_GT(reals, 100000);
}

// A column of whole numbers, which the survey measures on a path of their
// own, against what its rules make of each: the digits that show, a
// sign or zero written otherwise than shown, a 0 ahead of other digits
// that makes the column text, 64-bit numbers, and numbers past nine
// digits, measured as exceptions, which the column's written form cannot
// vouch for.
struct whole_column {
    char type = 'i';
    int64_t figures = 1, fewest_places = INT32_MAX; // none: the survey's 32-bit extent
    bool unshown = false;
};

// False for a number past 64 bits, which would make the column a real one.
bool take_whole(const std::string &t, whole_column &want) {
    int64_t v;
    if (std::from_chars(t.data() + (t[0] == '+'), t.data() + t.size(), v).ec != std::errc())
        return false;
    const bool sign = t[0] == '-' || t[0] == '+';
    const std::string digits = t.substr(sign);
    if (want.type == 'c' || (digits.size() > 1 && digits[0] == '0')) {
        want.type = 'c';
        return true;
    }
    const bool zero = digits == "0";
    want.figures = std::max<int64_t>(want.figures, zero ? 1 : (int64_t)digits.size());
    if (digits.size() <= 9)
        want.fewest_places = 0;
    want.unshown |= t[0] == '+' || (zero && t[0] == '-') || digits.size() > 9;
    if (v < INT32_MIN || v > INT32_MAX)
        want.type = 'L';
    return true;
}

TEST(number_text, whole_number_columns_are_measured_by_their_rules) {
    std::mt19937_64 rng(37);
    for (int i = 0; i < 20000; i++) {
        std::string table = "x,y\n";
        whole_column want;
        for (int k = 0, values = 1 + (int)(rng() % 4); k < values; k++) {
            std::string t = rng() % 6 ? whole_text(rng) : rng() % 2 ? "0" : "-0";
            if (rng() % 20 == 0)
                t.insert(t[0] == '-' || t[0] == '+', "0");
            if (take_whole(t, want))
                table += t + ",y\n";
        }
        SCOPED_TRACE(table);
        lh::table_shape shape;
        std::string error;
        ASSERT_TRUE(lh::survey(table, shape, lh::read_rules{}, error) || shape.rows == 0);
        if (shape.rows == 0)
            continue;
        const lh::column &got = shape.cols[0];
        ASSERT_EQ(got.type, want.type);
        if (want.type == 'c')
            continue;
        EXPECT_EQ(got.places, 0);
        EXPECT_EQ(got.figures, want.figures);
        EXPECT_EQ(got.int_digits, want.figures);
        EXPECT_EQ(got.fewest_places, want.fewest_places);
        EXPECT_EQ(got.unshown, want.unshown);
        EXPECT_EQ(got.as_shown, !want.unshown && want.fewest_places == 0);
    }
}

// The capture straight from the packed text reads a field before it knows
// its size: the same bits and the same size as read_field given the size.
TEST(number_text, read_field_at_is_read_field_with_the_size_found) {
    std::mt19937_64 rng(23);
    int quick = 0;
    for (int i = 0; i < 300000; i++) {
        const char type = "iLf"[i % 3];
        const std::string t =
            type == 'f' ? (i % 2 ? plain_number(rng) : number_like(rng)) : whole_text(rng);
        SCOPED_TRACE(t);
        double x;
        int64_t whole;
        const char *b = t.data() + (t[0] == '+');
        if (type == 'f' ? !lh::read_double(t.data(), t.data() + t.size(), x)
                        : std::from_chars(b, t.data() + t.size(), whole).ec != std::errc() ||
                              (type == 'i' && (whole < INT32_MIN || whole > INT32_MAX)))
            continue; // no value of such a column
        uint64_t want = 0x5a5a5a5a5a5a5a5aull, got = want;
        lh::read_field(type, t.c_str(), t.size(), want);
        ASSERT_EQ(lh::read_field_at(type, t.c_str(), got), t.size());
        ASSERT_EQ(got, want);
        quick += t.size() <= 10;
    }
    EXPECT_GT(quick, 100000); // the short forms were reached
}

TEST(number_text, fixed_text_is_the_library_s) {
    std::mt19937_64 rng(13);
    auto library = [](double v, int places) {
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
        return std::string(buf, r.ptr);
    };
    for (int i = 0; i < 300000; i++) {
        double v;
        const int places = (int)(rng() % (i % 7 ? 6 : 26));
        switch (i % 4) {
        case 0: { // decimals as a table holds them, ties included
            double x;
            const std::string t = plain_number(rng);
            if (!lh::read_double(t.data(), t.data() + t.size(), x))
                continue;
            v = x;
            break;
        }
        case 1: { // halfway cases at the places shown
            const int64_t n = (int64_t)(rng() % 2000000) - 1000000;
            v = ((double)n + 0.5) / std::pow(10.0, places);
            break;
        }
        case 2: // any bits at all: subnormals, huge values, NaN and infinities
        {
            uint64_t bits = rng();
            memcpy(&v, &bits, 8);
            break;
        }
        default: // shares: fractions of a total, as percentages
            v = (double)(rng() % 1000000) / (double)(1 + rng() % 1000000) * 100.0;
        }
        SCOPED_TRACE(testing::Message() << library(v, 17) << " at " << places << " places");
        ASSERT_EQ(lh::real_text(v, 'f', places), library(v, places));
        ASSERT_EQ(lh::real_width(v, 'f', places), library(v, places).size());
    }
}

// A generated table whose first column numbers its rows in order, with
// whole, fixed, signed and exponent numbers, empty and quoted fields,
// texts of every length and short rows.
std::string generated_table(std::mt19937_64 &rng, long rows, bool ragged) {
    std::string t = "id,n,x,txt,big,e\n";
    for (long r = 0; r < rows; r++) {
        char id[16];
        snprintf(id, sizeof id, "r%06ld", r);
        t += id;
        t += ',' + (rng() % 7 ? std::to_string((long)(rng() % 200001) - 100000) : "");
        t += ',' + (rng() % 9 ? plain_number(rng) : "");
        const std::string text(rng() % 5 ? rng() % 12 : rng() % 90, (char)('a' + rng() % 26));
        t += ',' + (rng() % 4 ? text : '"' + text + ",\"\"\n\"");
        if (ragged && rng() % 6 == 0) {
            t += '\n';
            continue;
        }
        t += ',' + whole_text(rng);
        t += ',' + std::to_string((int)(rng() % 100)) + "e" + std::to_string((int)(rng() % 9));
        t += rng() % 3 ? "\n" : "\r\n";
    }
    return t;
}

// A field for the survey's tables: numbers of every shape, texts, missing
// words, and quoted fields that hold separators, quotes and line breaks.
std::string survey_field(std::mt19937_64 &rng, int kind) {
    static const char *const words[] = {"NA", "-", "0", "x", ""};
    switch (rng() % 8 ? kind : (int)(rng() % 6)) {
    case 0:
        return whole_text(rng);
    case 1:
        return plain_number(rng);
    case 2: { // its commas would make more fields: ragged rows come apart
        std::string s = number_like(rng);
        std::replace(s.begin(), s.end(), ',', ';');
        return s;
    }
    case 3:
        return words[rng() % 5];
    case 4:
        return std::string(rng() % 20, (char)('a' + rng() % 26));
    default: {
        static const char *const inside[] = {"a", "b", "1", ",", ".", "\"\"", "\n", "\r\n"};
        std::string q = "\"";
        for (size_t n = rng() % 10; n > 0; n--)
            q += inside[rng() % 8];
        return q + '"';
    }
    }
}

// A table of columns of one kind of field each, now and then of another,
// and now and then a row short or long, or a byte that spoils the table.
std::string survey_table(std::mt19937_64 &rng, size_t columns, long rows) {
    std::vector<int> kinds(columns);
    for (int &k : kinds)
        k = (int)(rng() % 6);
    std::string t;
    for (long r = 0; r <= rows; r++) {
        const size_t n = rng() % 150 ? columns : 1 + rng() % (columns + 2);
        for (size_t j = 0; j < n; j++)
            t += (j ? "," : "") +
                 (r == 0 ? "c" + std::to_string(j) : survey_field(rng, kinds[j % columns]));
        if (rng() % 300 == 0)
            t += rng() % 2 ? std::string(1, '\0') : "\"open";
        t += rng() % 4 ? "\n" : "\r\n";
    }
    return t;
}

void expect_same_columns(const lh::table_shape &want, const lh::table_shape &got) {
    EXPECT_EQ(want.header, got.header);
    EXPECT_EQ(want.rows, got.rows);
    EXPECT_EQ(want.packed, got.packed);
    EXPECT_EQ(want.header_fields, got.header_fields);
    EXPECT_EQ(want.names_line, got.names_line);
    EXPECT_EQ(want.short_rows, got.short_rows);
    ASSERT_EQ(want.cols.size(), got.cols.size());
    for (size_t j = 0; j < want.cols.size(); j++) {
        const lh::column &a = want.cols[j], &b = got.cols[j];
        SCOPED_TRACE("column " + std::to_string(j));
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.format, b.format);
        EXPECT_EQ(a.decimals, b.decimals);
        EXPECT_EQ(a.longest, b.longest);
        EXPECT_EQ(a.places, b.places);
        EXPECT_EQ(a.figures, b.figures);
        EXPECT_EQ(a.int_digits, b.int_digits);
        EXPECT_EQ(a.exponent, b.exponent);
        EXPECT_EQ(a.any, b.any);
        EXPECT_EQ(a.as_written, b.as_written);
        EXPECT_EQ(a.fewest_places, b.fewest_places);
        EXPECT_EQ(a.unshown, b.unshown);
        EXPECT_EQ(a.as_shown, b.as_shown);
        EXPECT_EQ(a.number_format, b.number_format);
        EXPECT_EQ(a.text_line, b.text_line);
        EXPECT_EQ(a.text_value, b.text_value);
    }
}

// The survey types each field as the quick path reads it; read record by
// record and then typed, the same tables make the same columns, rows,
// packed text and refusals, under every rule that changes which way runs.
TEST(survey, typing_fields_as_read_is_typing_them_by_record) {
    std::mt19937_64 rng(47);
    int surveyed = 0, refused = 0;
    for (int trial = 0; trial < 3000 && !testing::Test::HasFailure(); trial++) {
        const std::string table = survey_table(rng, 1 + rng() % 7, (long)(rng() % 40));
        lh::read_rules rules;
        if (rng() % 3 == 0)
            rules.missing = {"NA", "-"};
        if (rng() % 4 == 0)
            rules.missing.push_back("0");
        rules.pad = rng() % 5 == 0;
        lh::table_form form;
        form.header = rng() % 4 != 0;
        form.skip = rng() % 10 == 0;
        SCOPED_TRACE(testing::PrintToString(table));
        lh::table_shape typed, by_record;
        std::string typed_text = table, record_text = table, typed_error, record_error;
        const bool ok = lh::survey(typed_text, typed, rules, typed_error, form);
        EXPECT_EQ(lh::survey_record_by_record(record_text, by_record, rules, record_error, form),
                  ok);
        EXPECT_EQ(record_error, typed_error);
        if (!ok) {
            refused++;
            continue;
        }
        surveyed++;
        EXPECT_EQ(record_text, typed_text);
        expect_same_columns(by_record, typed);
    }
    // Both kinds of table are many.
    EXPECT_GT(surveyed, 2000);
    EXPECT_GT(refused, 200);
}

struct walk_case {
    const char *name;
    void (*set)(lh::settings &);
};

const walk_case walk_cases[] = {
    {"whole", [](lh::settings &) {}},
    {"single pass", [](lh::settings &s) { s.single_pass = true; }},
    {"max width", [](lh::settings &s) { s.max_width = 4; }},
    {"numbered", [](lh::settings &s) { s.number = true; }},
    {"some columns", [](lh::settings &s) { s.columns = "id,x,big"; }},
    {"ragged", [](lh::settings &s) { s.pad_short_rows = true; }},
    {"missing",
     [](lh::settings &s) {
         s.missing = {"0", "a"};
     }},
};

// The whole table's rows captured straight from the packed text, against
// the same rows handed over one by one by the sorted source, their order
// being the table's.
TEST(packed_capture, lists_as_the_rows_read_one_by_one) {
    std::mt19937_64 rng(31);
    for (const walk_case &c : walk_cases)
        for (int k = 0; k < 4; k++) {
            SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(k));
            const std::string table =
                generated_table(rng, 50 + (long)(rng() % 400), std::string(c.name) == "ragged");
            lh::settings s;
            c.set(s);
            s.line_width = 200;
            std::string packed, sorted, error;
            ASSERT_EQ(lh::run_listing(s, table, packed, error), lh::exit_ok) << error;
            s.sort = "id";
            ASSERT_EQ(lh::run_listing(s, table, sorted, error), lh::exit_ok) << error;
            ASSERT_FALSE(packed.empty());
            ASSERT_EQ(packed, sorted);
        }
}

// A table listed in blocks from its file, or "" with `error` set.
std::string block_listing(const lh::settings &s, const std::string &table, std::string &error) {
    table_file in(table);
    std::string listing;
    auto keep = [&listing](const char *p, size_t n, std::string &) {
        listing.append(p, n);
        return true;
    };
    return in.f && lh::run_listing(s, in.f, keep, error) == lh::exit_ok ? listing : "";
}

// A table's blocks as its chunks give the rows, against the same rows handed
// over one by one by the sorted source, their order being the table's.
TEST(packed_capture, lists_blocks_as_the_rows_read_one_by_one) {
    std::mt19937_64 rng(37);
    std::vector<walk_case> cases(std::begin(walk_cases), std::end(walk_cases));
    cases.push_back({"share", [](lh::settings &s) { s.share = "n"; }});
    cases.push_back({"html", [](lh::settings &s) { s.format = "html"; }});
    cases.push_back({"markdown", [](lh::settings &s) { s.format = "markdown"; }});
    for (const walk_case &c : cases)
        for (int32_t rows_a_block : {1, 7, 64, 1000}) {
            SCOPED_TRACE(std::string(c.name) + " in blocks of " + std::to_string(rows_a_block));
            const std::string table =
                generated_table(rng, 50 + (long)(rng() % 300), std::string(c.name) == "ragged");
            lh::settings s;
            c.set(s);
            s.line_width = 200;
            s.block_rows = rows_a_block;
            std::string error;
            const std::string packed = block_listing(s, table, error);
            ASSERT_FALSE(packed.empty()) << error;
            s.sort = "id";
            ASSERT_EQ(block_listing(s, table, error), packed) << error;
        }
}

} // namespace
