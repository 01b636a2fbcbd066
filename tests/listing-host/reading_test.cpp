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

#include "reading/csv.h"
#include "rendering/number_text.h"
#include "survey/decimal.h"
#include "survey/survey.h"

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

TEST(csv_reader, reads_each_table_in_place) {
    for (const csv_case &c : csv_cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        lh::csv_reader in(text);
        std::vector<std::string_view> fields;
        std::string error;
        records got;
        while (in.next(fields, error)) {
            got.emplace_back();
            for (std::string_view f : fields) {
                // Each field ends at a NUL of its own, inside the text.
                ASSERT_GE(f.data(), text.data());
                ASSERT_LE(f.data() + f.size(), text.data() + text.size());
                EXPECT_EQ(f.data()[f.size()], '\0');
                got.back().emplace_back(f);
            }
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(got, c.want);
        if (*c.error)
            continue;
        // What the reader left is the same fields, in order, with filler
        // between them.
        ASSERT_LE(in.packed_size(), text.size() + 1);
        lh::packed_fields walk(text.data());
        for (const std::vector<std::string> &record : c.want)
            for (const std::string &want : record) {
                size_t size;
                const char *f = walk.next(size);
                EXPECT_EQ(std::string(f, size), want);
                EXPECT_LE(f + size + 1, text.data() + in.packed_size());
            }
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

} // namespace
