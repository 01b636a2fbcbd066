// decimal_sum against two slow references on generated terms from the
// smallest power it takes to the largest: arithmetic on digit strings, and
// the sum as it was first kept, a cell for every power of the range, all
// of them carried for each total; its digits written in place are those of
// its total. Its ratios, which shares are made of, are those of a sum of
// one term, the exact total, bit for bit: a ratio depends on the sum's
// value alone. LUMZPRLS_SEED=<seed> repeats a run.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "survey/decimal.h"

namespace {

// Powers of ten a term may touch, as decimal_sum promises.
constexpr int64_t bottom = -1100, top = 340;

// An exact signed sum kept as two magnitudes in digit strings, each term
// added with every carry at once.
class string_sum {
  public:
    void add(const lh::decimal &d) {
        std::vector<int> &m = d.negative ? minus_ : plus_;
        const size_t n = d.digits.size();
        size_t at = (size_t)(d.exponent - bottom);
        int carry = 0;
        for (size_t i = 0; i < n || carry; i++, at++) {
            if (at >= m.size())
                m.resize(at + 1, 0);
            const int t = m[at] + carry + (i < n ? d.digits[n - 1 - i] - '0' : 0);
            m[at] = t % 10;
            carry = t / 10;
        }
    }
    // "-digits e power" or "0", the digits without leading or trailing zeros.
    std::string canonical() const {
        std::vector<int> a = plus_, b = minus_;
        const size_t n = std::max(a.size(), b.size());
        a.resize(n, 0);
        b.resize(n, 0);
        bool negative = false;
        for (size_t i = n; i-- > 0;)
            if (a[i] != b[i]) {
                negative = a[i] < b[i];
                break;
            }
        if (negative)
            std::swap(a, b);
        int borrow = 0;
        for (size_t i = 0; i < n; i++) {
            int t = a[i] - b[i] - borrow;
            borrow = t < 0;
            a[i] = t + 10 * borrow;
        }
        size_t low = 0, high = n;
        while (low < n && a[low] == 0)
            low++;
        if (low == n)
            return "0";
        while (a[high - 1] == 0)
            high--;
        std::string out = negative ? "-" : "";
        for (size_t i = high; i-- > low;)
            out += (char)('0' + a[i]);
        return out + "e" + std::to_string((int64_t)low + bottom);
    }

  private:
    std::vector<int> plus_, minus_; // digit k weighs 10^(bottom + k)
};

std::string canonical(const lh::decimal &d) {
    if (d.digits.empty())
        return d.negative ? "-0" : "0"; // zero has no sign: "-0" fails
    return (d.negative ? "-" : "") + d.digits + "e" + std::to_string(d.exponent);
}

// The sum as it was first kept, its total as it made it.
class range_sum {
  public:
    bool add(const lh::decimal &d) {
        if (d.digits.empty())
            return true;
        const int64_t low = d.exponent - lowest, high = low + (int64_t)d.digits.size();
        if (low < 0 || high > count) {
            spoilt_ = true;
            return false;
        }
        if (cells_.empty())
            cells_.assign((size_t)count, 0);
        for (size_t i = 0; i < d.digits.size(); i++) {
            int64_t digit = d.digits[d.digits.size() - 1 - i] - '0';
            cells_[(size_t)low + i] += d.negative ? -digit : digit;
        }
        return true;
    }
    bool usable() const { return !spoilt_; }
    lh::decimal total() const {
        lh::decimal d;
        std::vector<int64_t> digits(cells_);
        d.negative = carry(digits);
        auto low = std::find_if(digits.begin(), digits.end(), [](int64_t c) { return c != 0; });
        if (low == digits.end()) {
            d.negative = false;
            return d;
        }
        auto high = std::find_if(digits.rbegin(), digits.rend(), [](int64_t c) { return c != 0; });
        for (auto it = high; it.base() != low; ++it)
            d.digits += (char)('0' + *it);
        d.exponent = (int64_t)(low - digits.begin()) + lowest;
        return d;
    }

  private:
    static constexpr int64_t lowest = -1100, count = 1441;
    static bool carry(std::vector<int64_t> &digits) {
        auto carry_through = [&digits]() {
            int64_t carry = 0;
            for (int64_t &c : digits) {
                int64_t t = c + carry;
                int64_t r = t % 10;
                if (r < 0)
                    r += 10;
                carry = (t - r) / 10;
                c = r;
            }
            return carry;
        };
        const std::vector<int64_t> cells(digits);
        if (carry_through() >= 0)
            return false;
        for (size_t i = 0; i < digits.size(); i++)
            digits[i] = -cells[i];
        carry_through();
        return true;
    }
    std::vector<int64_t> cells_;
    bool spoilt_ = false;
};

uint64_t seed() {
    const char *given = std::getenv("LUMZPRLS_SEED");
    return given ? std::strtoull(given, nullptr, 10) : 20261220;
}

// Number texts whose digits lie between two powers, written every way
// read_decimal takes: signs, points, exponents, zeros on either side.
class terms {
  public:
    explicit terms(uint64_t seed) : rng_(seed) {}
    uint64_t pick(uint64_t n) { return rng_() % n; }

    // A term of 1 to `most` significant digits from 10^low to 10^high.
    lh::decimal between(int64_t low, int64_t high, size_t most = 20) {
        const size_t n = 1 + (size_t)pick(std::min<uint64_t>(most, (uint64_t)(high - low + 1)));
        const int64_t last = low + (int64_t)pick((uint64_t)(high - low + 2 - (int64_t)n));
        std::string digits;
        for (size_t i = 0; i < n; i++)
            digits += (char)('0' + (i == 0 || i + 1 == n ? 1 + pick(9) : pick(10)));
        return read(text_of(digits, last));
    }
    // The value `digits` x 10^last written one of several ways.
    std::string text_of(const std::string &digits, int64_t last) {
        const unsigned sign = (unsigned)pick(4);
        std::string s = sign == 0 ? "-" : sign == 1 ? "+" : "";
        const size_t point = (size_t)pick(digits.size() + 1); // digits after the point
        std::string whole = digits.substr(0, digits.size() - point);
        std::string fraction = digits.substr(digits.size() - point);
        if (pick(3) == 0)
            whole.insert(0, std::string((size_t)pick(3), '0'));
        if (pick(3) == 0)
            fraction += std::string((size_t)pick(3), '0'); // zeros after change nothing
        s += whole;
        if (!fraction.empty() || pick(2) == 0)
            s += "." + fraction;
        const int64_t exponent = last + (int64_t)point;
        if (exponent == 0 && pick(2) == 0)
            return s;
        return s + (pick(2) ? "e" : "E") + std::to_string(exponent);
    }
    static lh::decimal read(const std::string &text) {
        lh::decimal d;
        EXPECT_TRUE(lh::read_decimal(text, d)) << text;
        return d;
    }

  private:
    std::mt19937_64 rng_;
};

lh::decimal negated(lh::decimal d) {
    d.negative = !d.negative;
    return d;
}

// total_digits writes what total() makes, over digits kept from the sums
// before, whatever their length.
void expect_same_digits(const lh::decimal_sum &sum, const lh::decimal &total) {
    static std::string digits = "digits left from an earlier sum";
    int64_t exponent = 99;
    bool negative = !total.negative;
    const size_t count = sum.total_digits(digits, exponent, negative);
    ASSERT_LE(count, digits.size());
    EXPECT_EQ(digits.substr(0, count), total.digits);
    EXPECT_EQ(negative, total.negative);
    EXPECT_EQ(exponent, total.digits.empty() ? 0 : total.exponent);
}

// The three sums after the same terms: the same total, and the ratios of
// a sum holding that total alone.
void expect_same(const lh::decimal_sum &sum, const string_sum &exact, const range_sum &first,
                 terms &t) {
    ASSERT_EQ(sum.usable(), first.usable());
    const lh::decimal total = sum.total();
    ASSERT_EQ(canonical(total), exact.canonical());
    expect_same_digits(sum, total);
    EXPECT_EQ(canonical(first.total()), exact.canonical());
    EXPECT_EQ(sum.is_zero(), total.digits.empty());
    if (sum.is_zero())
        return;
    EXPECT_EQ(sum.ratio(total), 1.0) << canonical(total);
    lh::decimal_sum alone;
    ASSERT_TRUE(alone.add(terms::read(exact.canonical())));
    for (int k = 0; k < 4; k++) {
        const lh::decimal x = t.between(bottom, top);
        const double mine = sum.ratio(x), theirs = alone.ratio(x);
        EXPECT_EQ(memcmp(&mine, &theirs, sizeof mine), 0)
            << "ratio of " << canonical(x) << ": " << mine << " against " << theirs;
    }
}

// One family of terms: where their digits lie and how many there are.
struct family {
    const char *name;
    int64_t low, high; // powers the digits lie between
    size_t most;       // significant digits a term, at most
    int count;         // terms a sum
};

// The first sum loses what is carried past 10^340, so these stay below it.
const family families[] = {
    {"tiny, at the bottom of the range", bottom, bottom + 40, 20, 200},
    {"huge, near the top", 290, top - 6, 20, 200},
    {"doubles' digits across the range", -330, 300, 17, 300},
    {"anywhere in the range", bottom, top - 6, 25, 300},
    {"single digits anywhere", bottom, top - 6, 1, 50},
    {"money, many terms", -2, 9, 11, 20000},
};

TEST(exact_sum, totals_and_ratios_match_both_references) {
    const uint64_t s = seed();
    SCOPED_TRACE("LUMZPRLS_SEED=" + std::to_string(s));
    terms t(s);
    int checked = 0;
    for (const family &f : families) {
        SCOPED_TRACE(f.name);
        for (int round = 0; round < 6; round++) {
            lh::decimal_sum sum;
            string_sum exact;
            range_sum first;
            for (int i = 1; i <= f.count; i++) {
                const lh::decimal d = t.between(f.low, f.high, f.most);
                ASSERT_TRUE(sum.add(d)) << canonical(d);
                ASSERT_TRUE(first.add(d));
                exact.add(d);
                if (i % std::max(1, f.count / 8) == 0 || i == 1) {
                    expect_same(sum, exact, first, t);
                    checked++;
                }
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
    EXPECT_GT(checked, 300);
}

// More terms than a sum takes between carrying its cells in place, most of
// them negative, some near the top power, so that the carries go past it:
// the sum agrees with the digit strings (and, below the top, with the first
// sum too) at each check along the way.
TEST(exact_sum, cells_carried_in_place_on_the_way) {
    terms t(seed() + 5);
    const family spans[] = {
        {"money past several carries", -2, 9, 11, 200000},
        {"near the top past several carries", top - 3, top, 4, 140000},
    };
    for (const family &f : spans) {
        SCOPED_TRACE(f.name);
        const bool below_top = f.high < top - 6;
        lh::decimal_sum sum;
        string_sum exact;
        range_sum first;
        for (int i = 1; i <= f.count; i++) {
            lh::decimal d = t.between(f.low, f.high, f.most);
            if (t.pick(8) < 5)
                d = negated(d);
            ASSERT_TRUE(sum.add(d));
            exact.add(d);
            if (below_top)
                first.add(d);
            if (i % 30011 != 0 && i != f.count)
                continue;
            if (below_top) {
                expect_same(sum, exact, first, t);
            } else {
                ASSERT_EQ(canonical(sum.total()), exact.canonical());
                expect_same_digits(sum, sum.total());
            }
        }
    }
}

// Terms and then their negations in another order: zero, with no sign,
// from any mix; and again after more terms on top of the zero.
TEST(exact_sum, cancelling_to_zero) {
    terms t(seed() + 1);
    for (const family &f : families) {
        SCOPED_TRACE(f.name);
        std::vector<lh::decimal> in;
        for (int i = 0; i < std::min(f.count, 500); i++)
            in.push_back(t.between(f.low, f.high, f.most));
        std::vector<lh::decimal> out;
        for (const lh::decimal &d : in)
            out.push_back(negated(d));
        std::shuffle(out.begin(), out.end(), std::mt19937_64(seed()));
        lh::decimal_sum sum;
        range_sum first;
        string_sum exact;
        for (const lh::decimal &d : in) {
            sum.add(d);
            first.add(d);
            exact.add(d);
        }
        for (const lh::decimal &d : out) {
            sum.add(d);
            first.add(d);
            exact.add(d);
        }
        EXPECT_TRUE(sum.is_zero());
        EXPECT_EQ(canonical(sum.total()), "0");
        expect_same_digits(sum, sum.total());
        const lh::decimal d = t.between(f.low, f.high, f.most);
        sum.add(d);
        first.add(d);
        exact.add(d);
        expect_same(sum, exact, first, t);
    }
}

// Sums cleared between groups, their terms in other parts of the range
// each time: each group's answers are a new sum's. A copy goes its own way.
TEST(exact_sum, cleared_and_copied_sums_are_new_ones) {
    terms t(seed() + 2);
    lh::decimal_sum sum;
    for (int group = 0; group < 60; group++) {
        SCOPED_TRACE("group " + std::to_string(group));
        const family &f = families[(size_t)t.pick(std::size(families))];
        sum.clear();
        string_sum exact;
        range_sum first;
        const int count = 1 + (int)t.pick(40);
        for (int i = 0; i < count; i++) {
            const lh::decimal d = t.between(f.low, f.high, f.most);
            sum.add(d);
            first.add(d);
            exact.add(d);
        }
        expect_same(sum, exact, first, t);
        lh::decimal_sum copy = sum;
        string_sum copy_exact = exact;
        range_sum copy_first = first;
        const lh::decimal d = t.between(bottom, top - 6);
        copy.add(d);
        copy_exact.add(d);
        copy_first.add(d);
        expect_same(copy, copy_exact, copy_first, t);
        expect_same(sum, exact, first, t);
        if (::testing::Test::HasFailure())
            return;
    }
}

// Terms a power further out each time, below and above: the span grows
// by one at either end, over the whole range.
TEST(exact_sum, a_span_grown_a_power_at_a_time) {
    terms t(seed() + 4);
    lh::decimal_sum sum;
    string_sum exact;
    range_sum first;
    for (int64_t k = 0; k <= -bottom; k++) {
        std::vector<lh::decimal> d{terms::read("-3e-" + std::to_string(k))};
        if (k <= top - 6)
            d.push_back(terms::read("7e" + std::to_string(k)));
        for (const lh::decimal &x : d) {
            ASSERT_TRUE(sum.add(x));
            first.add(x);
            exact.add(x);
        }
        if (k % 97 == 0 || k == -bottom)
            expect_same(sum, exact, first, t);
    }
}

struct edge_case {
    const char *text;
    bool taken;
};

// A term is taken exactly when all its digits lie from 10^-1100 to 10^340;
// one that is not leaves the sum unusable until it is cleared.
TEST(exact_sum, the_range_of_a_term) {
    const edge_case cases[] = {
        {"1e340", true},    {"9.99e340", true},   {"1e341", false},        {"15e340", false},
        {"1e-1100", true},  {"1.5e-1100", false}, {"1e-1101", false},      {"0e999999", true},
        {"-1.8e308", true}, {"4.9e-324", true},   {"1e1000000000", false},
    };
    for (const edge_case &c : cases) {
        SCOPED_TRACE(c.text);
        const lh::decimal d = terms::read(c.text);
        lh::decimal_sum sum;
        range_sum first;
        EXPECT_EQ(sum.add(d), c.taken);
        EXPECT_EQ(first.add(d), c.taken) << "as the first sum took it";
        EXPECT_EQ(sum.usable(), c.taken);
        if (c.taken) {
            EXPECT_EQ(canonical(sum.total()), d.digits.empty() ? "0" : canonical(d));
        }
        sum.clear();
        EXPECT_TRUE(sum.usable());
        EXPECT_TRUE(sum.is_zero());
        EXPECT_TRUE(sum.add(terms::read("7")));
        EXPECT_EQ(canonical(sum.total()), "7e0");
    }
}

// Terms at the top of the range whose total passes 10^340: every digit
// that is carried past the top is kept.
TEST(exact_sum, carries_past_the_top_power) {
    terms t(seed() + 3);
    for (int round = 0; round < 20; round++) {
        lh::decimal_sum sum;
        string_sum exact;
        const int count = 2 + (int)t.pick(3000);
        for (int i = 0; i < count; i++) {
            const lh::decimal d = i % 7 == 6 ? t.between(bottom, top, 3) : t.between(top - 3, top);
            ASSERT_TRUE(sum.add(d));
            exact.add(d);
        }
        EXPECT_EQ(canonical(sum.total()), exact.canonical());
        expect_same_digits(sum, sum.total());
    }
    lh::decimal_sum nines;
    for (int i = 0; i < 11; i++)
        nines.add(terms::read("9e340"));
    EXPECT_EQ(canonical(nines.total()), "99e340");
    expect_same_digits(nines, nines.total());
    EXPECT_EQ(nines.ratio(terms::read("9.9e341")), 1.0);
}

} // namespace
