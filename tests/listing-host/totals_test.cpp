// A total row's numbers: the text of a total on a table of cases, and the
// text made from a sum's digits in place against the one made from its
// total as a decimal, on generated groups in every number format.
// LUMZPRLS_SEED=<seed> repeats a run.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "procedure/totals.h"
#include "survey/decimal.h"

namespace {

uint64_t seed() {
    const char *s = getenv("LUMZPRLS_SEED");
    return s ? strtoull(s, nullptr, 10) : std::random_device{}();
}

// A numeric column as the survey leaves it for a total's text.
struct look {
    char format;
    int decimals;
    char number_format = 'c'; // shown as written: the form its numbers had
    int64_t places = 0, figures = 1;
};

lh::column column_of(const look &l) {
    lh::column c;
    c.type = l.format == 'i' ? 'i' : 'f';
    c.format = l.format;
    c.decimals = l.decimals;
    c.as_written = l.number_format != 'c';
    c.number_format = l.number_format;
    c.places = l.places;
    c.figures = l.figures;
    return c;
}

lh::decimal read(const std::string &text) {
    lh::decimal d;
    EXPECT_TRUE(lh::read_decimal(text, d)) << text;
    return d;
}

struct text_case {
    const char *value;
    look in;
    const char *shown;
};

// Each value alone in a group: the text of its total, made both ways.
TEST(totals, the_text_of_a_total) {
    const text_case cases[] = {
        {"0", {'i', 0}, "0"},
        {"-0", {'f', 2}, "0.00"},
        {"1.5", {'f', 2}, "1.50"},
        {"-0.05", {'f', 2}, "-0.05"},
        {"0.005", {'f', 3}, "0.005"},
        {"12300", {'i', 0}, "12300"},
        {"-1.23e5", {'f', 1}, "-123000.0"},
        {"40", {'f', 0}, "40"},
        {"1.5e-30", {'e', 2}, "1.50e-30"},
        {"-12345", {'e', 2}, "-1.2345e+04"},
        {"0", {'e', 3}, "0.000e+00"},
        {"7e100", {'e', 0}, "7e+100"},
        {"2.5", {'c', 0, 'f', 3, 4}, "2.500"},
        {"-4e-7", {'c', 0, 'e', 0, 3}, "-4.00e-07"},
        {"9007199254740993", {'c', 0, 'f', 1, 17}, "9007199254740993.0"},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.value);
        const lh::column col = column_of(c.in);
        lh::decimal_sum sum;
        ASSERT_TRUE(sum.add(read(c.value)));
        std::string out = "a longer text from the row before";
        lh::total_text(sum.total(), col, out);
        EXPECT_EQ(out, c.shown);
        lh::totals t({0});
        const std::vector<std::string_view> row{c.value};
        t.add(row);
        t.total_text(0, false, col, out);
        EXPECT_EQ(out, c.shown);
        t.total_text(0, true, col, out);
        EXPECT_EQ(out, c.shown);
    }
}

// Number texts a column of `l` may hold: no more places than it shows.
class numbers {
  public:
    explicit numbers(uint64_t s) : rng_(s) {}
    std::string next(const look &l) {
        if (pick(12) == 0)
            return ""; // missing: adds nothing
        std::string t = pick(2) ? "-" : "";
        t += digits(1 + pick(14));
        const int64_t places = l.number_format == 'f' ? l.places : l.decimals;
        if (l.format == 'e' || l.number_format == 'e')
            return t + "." + digits(pick(6)) + "e" + std::to_string((int64_t)pick(120) - 60);
        if (l.format == 'f' && places > 0)
            t += "." + digits(pick((uint64_t)places + 1));
        return t;
    }
    uint64_t pick(uint64_t n) { return rng_() % n; }

  private:
    std::string digits(uint64_t n) {
        std::string d;
        for (uint64_t i = 0; i < n; i++)
            d += (char)('0' + pick(10));
        return d;
    }
    std::mt19937_64 rng_;
};

// Groups of one row to many in each look, their sums cleared between them:
// each group's and the running total's text is the one a fresh sum of the
// same terms makes through its total as a decimal.
TEST(totals, digits_in_place_match_the_total_as_a_decimal) {
    const uint64_t s = seed();
    SCOPED_TRACE("LUMZPRLS_SEED=" + std::to_string(s));
    const look looks[] = {
        {'i', 0},
        {'f', 0},
        {'f', 2},
        {'f', 7},
        {'e', 1},
        {'e', 5},
        {'c', 0, 'f', 3, 9},
        {'c', 0, 'e', 0, 4},
    };
    numbers gen(s);
    for (const look &l : looks) {
        SCOPED_TRACE(std::string("format ") + l.format + l.number_format);
        const lh::column col = column_of(l);
        lh::totals t({0, 1});
        lh::decimal_sum all[2];
        for (int group = 0; group < 200; group++) {
            t.new_group();
            lh::decimal_sum own[2];
            const uint64_t rows = 1 + gen.pick(group % 5 == 0 ? 40 : 3);
            for (uint64_t r = 0; r < rows; r++) {
                const std::vector<std::string> texts{gen.next(l), gen.next(l)};
                t.add({texts[0], texts[1]});
                for (size_t k = 0; k < 2; k++)
                    if (!texts[k].empty()) {
                        own[k].add(read(texts[k]));
                        all[k].add(read(texts[k]));
                    }
            }
            for (size_t k = 0; k < 2; k++) {
                std::string fast, slow;
                t.total_text(k, false, col, fast);
                lh::total_text(own[k].total(), col, slow);
                ASSERT_EQ(fast, slow) << "group " << group;
                t.total_text(k, true, col, fast);
                lh::total_text(all[k].total(), col, slow);
                ASSERT_EQ(fast, slow) << "all rows to group " << group;
            }
        }
    }
}

} // namespace
