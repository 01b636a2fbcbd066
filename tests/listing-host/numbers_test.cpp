// Every number listing-host prints reads back as the value in the table,
// and shares come from exact totals. Random tables mix numbers of every
// form and size with things that only look like numbers; each printed cell
// is read back here, by a reader of its own, and compared with the field as
// an exact decimal. A failure names the seed: LUMZPRLS_SEED=<seed> repeats
// that run, and any other seed explores other tables. Totals are read back
// the same way, against exact sums of the written values made here, those
// of columns the exactness check shows as written too.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delivery/pending_file.h"
#include "host/call.h"
#include "host/process.h"
#include "procedure/list_table.h"

namespace {

using host::routine;

// A plain number's exact value, as written.
struct exact {
    // Leading and trailing zeros are stripped, so two spellings of one value give the same string
    // and comparing strings compares values. "-2.50" becomes "-25e-1", and so does "-0.25e1".
    std::string canonical;  // "-digits e power", or "0"
    int64_t int_digits = 1; // digits ahead of the point in fixed form
    // The exponent counts: "1.50" has 2 places, "25e-3" has 3, and "1.5e3" has none.
    int64_t places = 0;     // decimal places, trailing zeros counted
    // Leading zeros don't count: "0.0250" has 3. A zero has 0 figures, however it is written.
    int64_t figures = 0;    // significant digits, trailing zeros counted
    bool exponent = false;
    bool leading_zero = false;
    // "+5" qualifies; "5." does not, because of its point.
    bool integer = false; // digits alone, perhaps signed
};

// Digits at `i` of `s`, moving `i` past them.
std::string digit_run(const std::string &s, size_t &i) {
    // With no digit at `i` the result is empty and `i` stays put; read_exact uses that to tell a
    // missing part.
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        i++;
    return s.substr(from, i - from);
}

// Reads sign, digits, point, digits and exponent in turn, and returns false unless that uses up
// the whole string. `x` must be fresh: a zero leaves int_digits at its default, and a failed read
// may leave some members already set. Leading zeros are accepted here and only flagged, so callers
// that care must test leading_zero.
bool read_exact(const std::string &s, exact &x) {
    size_t i = 0;
    const bool minus = i < s.size() && s[i] == '-';
    // The comparison adds 1 or 0, so at most one sign is passed. In "+-5" the minus is left over,
    // both digit runs come out empty, and the read fails.
    i += i < s.size() && (s[i] == '-' || s[i] == '+');
    const std::string whole = digit_run(s, i);
    const bool point = i < s.size() && s[i] == '.';
    i += point;
    const std::string fraction = digit_run(s, i);
    // One side of the point may be empty, as in ".5" or "5.", but not both.
    if (whole.empty() && fraction.empty())
        return false;
    int64_t power = 0;
    x.exponent = i < s.size() && (s[i] == 'e' || s[i] == 'E');
    if (x.exponent) {
        i++;
        const bool down = i < s.size() && s[i] == '-';
        i += i < s.size() && (s[i] == '-' || s[i] == '+');
        const std::string p = digit_run(s, i);
        // The limit of six digits keeps std::stoll from overflowing, which would throw. An
        // exponent mark with no digits after it, as in "1e", is refused here too.
        if (p.empty() || p.size() > 6)
            return false;
        power = down ? -std::stoll(p) : std::stoll(p);
    }
    // Leftover characters turn down "1.2.3", "5-" and "0x1F", whose beginnings read as numbers.
    if (i != s.size())
        return false;
    x.leading_zero = whole.size() > 1 && whole[0] == '0';
    x.integer = !point && !x.exponent;
    x.places = std::max<int64_t>(0, (int64_t)fraction.size() - power);
    std::string digits = whole + fraction;
    // "1.25e3" holds the digits 125 with the last one worth 10^(3-2), so low is 1 and the value is
    // 125e1.
    int64_t low = power - (int64_t)fraction.size(); // power of the last digit
    // For all zeros the search gives npos, which min cuts to the length, so the string ends up
    // empty and is taken for zero below.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    // Counted before the loop below drops the trailing zeros, which are figures as written.
    x.figures = (int64_t)digits.size();
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        low++;
    }
    // The sign goes too, so "-0.00" and "0" compare equal. This form has no 'e', which exact_sum
    // has to allow for.
    if (digits.empty()) {
        x.canonical = "0";
        return true;
    }
    // 12e3 has 3 + 2 = 5 digits ahead of the point. For 0.05 the sum is -2 + 1 = -1, and the lower
    // bound of 1 stands for the "0" written there.
    x.int_digits = std::max<int64_t>(1, low + (int64_t)digits.size());
    x.canonical = (minus ? "-" : "") + digits + "e" + std::to_string(low);
    return true;
}

// Makes tables of random fields. Every choice draws on one engine, so a table depends on the seed
// and on all the tables made before it; adding or removing a draw changes what a known seed gives
// from there on.
class generator {
  public:
    explicit generator(uint64_t seed) : rng_(seed) {}

    // Rows of fields, the key first; empty fields are missing values.
    std::vector<std::vector<std::string>> table(int &columns) {
        // Value columns only, 1 to 5 of them. The key sits at index 0 of a row, so column c,
        // counted from 1, is at index c.
        columns = 1 + (int)pick(5);
        const int rows = 1 + (int)pick(25);
        std::vector<int> flavour(columns);
        std::vector<bool> noisy(columns);
        for (int c = 0; c < columns; c++) {
            flavour[c] = (int)pick(6);
            // One column in four may hold oddities. Keeping them out of the others matters, since
            // a single one can turn a whole column into text.
            noisy[c] = pick(4) == 0;
        }
        std::vector<std::vector<std::string>> t(rows);
        for (int r = 0; r < rows; r++) {
            t[r].push_back("r" + std::to_string(r + 1));
            // Each cell of a noisy column is odd with a chance of one in the number of rows: about
            // one a column, though there may be none or several.
            for (int c = 0; c < columns; c++)
                t[r].push_back(cell(flavour[c], noisy[c] && pick(rows) == 0));
        }
        return t;
    }

  private:
    uint64_t pick(uint64_t n) { return rng_() % n; }

    std::string digits(size_t n, bool first_nonzero) {
        std::string s;
        for (size_t i = 0; i < n; i++)
            s += (char)('0' + (i == 0 && first_nonzero ? 1 + pick(9) : pick(10)));
        return s;
    }

    std::string sign() {
        int k = (int)pick(8);
        return k == 0 ? "-" : k == 1 ? "+" : "";
    }

    std::string integer() {
        // Values at the edges of 32-bit and 64-bit integers, and around 2^53, past which a double
        // no longer holds every whole number: 9007199254740993 would come back as its neighbour.
        static const char *const limits[] = {"2147483647",           "2147483648",
                                             "4294967296",           "9007199254740991",
                                             "9007199254740992",     "9007199254740993",
                                             "9223372036854775807",  "9223372036854775808",
                                             "18446744073709551615", "18446744073709551616"};
        if (pick(3) == 0)
            return sign() + limits[pick(sizeof limits / sizeof *limits)];
        if (pick(10) == 0)
            return sign() + "0";
        // The inner pick chooses the range: three times in four 1 to 9 digits, otherwise 1 to 30,
        // which can go beyond 64 bits.
        return sign() + digits(1 + pick(pick(4) ? 9 : 30), true);
    }

    std::string real() {
        // Lengths are mostly short, but up to 19 whole digits and 25 places occur, more than a
        // double can carry.
        const size_t whole = pick(4) == 0 ? pick(20) : pick(5), places = 1 + pick(pick(4) ? 5 : 25);
        // With no whole digits, one number in four starts at the point, as in ".25"; the others
        // get a "0".
        std::string s = sign() + (whole ? digits(whole, true) : pick(4) ? "0" : "");
        s += "." + digits(places, false);
        if (whole == 0 && pick(8) == 0)
            s += "000"; // trailing zeros still count as places
        return s;
    }

    std::string scientific() {
        std::string s = sign() + digits(1, true);
        // The fraction may come out empty, leaving a form such as "5.e3", which read_exact
        // accepts.
        if (pick(2))
            s += "." + digits(pick(pick(2) ? 4 : 19), false);
        // The two picks are independent, so powers run from -350 to 699. That takes in values too
        // large for a double and others too small for one.
        const int power = (int)pick(pick(3) ? 20 : 700) - (pick(2) ? 0 : 350);
        return s + (pick(2) ? "e" : "E") + (power >= 0 && pick(2) ? "+" : "") +
               std::to_string(power);
    }

    // What is not a plain number, or would lose its leading zeros.
    std::string oddity() {
        // Most of these fail read_exact. "01234", "007", "00.5" and "-012" do read, with
        // leading_zero set. None holds a space, which would break cells_of.
        static const char *const odd[] = {"+-5",  "1,5",   "inf",   "nan", "0x1F",     "1e",
                                          "--1",  "1.2.3", "e5",    ".",   "01234",    "007",
                                          "00.5", "-012",  "1e+-3", "NaN", "Infinity", "5-"};
        return odd[pick(sizeof odd / sizeof *odd)];
    }

    // The oddity is chosen ahead of the missing value, so a cell picked to be odd is never blank.
    std::string cell(int flavour, bool odd) {
        if (odd)
            return oddity();
        if (pick(20) == 0)
            return "";
        switch (flavour) {
        case 0:
            // Whole numbers from -1000 to 999, the plain case beside the extremes of the other
            // flavours.
            return std::to_string((int64_t)pick(2000) - 1000);
        case 1:
            return integer();
        case 2:
            return real();
        case 3:
            return scientific();
        case 4:
            return pick(2) ? integer() : real();
        default:
            return pick(3) == 0 ? scientific() : pick(2) ? integer() : real();
        }
    }

    std::mt19937_64 rng_;
};

// `columns` must be one less than the length of a row. A field with a comma, such as "1,5", is
// quoted; quotes inside a field are not doubled, so fields must not contain any.
std::string csv_of(const std::vector<std::vector<std::string>> &rows, int columns) {
    std::string t = "key";
    for (int c = 1; c <= columns; c++)
        t += ",c" + std::to_string(c);
    for (const auto &row : rows) {
        t += "\n";
        for (size_t c = 0; c < row.size(); c++)
            t += (c ? "," : "") +
                 (row[c].find(',') != std::string::npos ? '"' + row[c] + '"' : row[c]);
    }
    return t + "\n";
}

// The rows of a one-panel, one-page listing, split into cells (the tables
// hold no spaces, so runs of spaces part the cells).
std::vector<std::vector<std::string>> cells_of(const std::string &listing) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(listing);
    std::string line;
    // Passes the lines ahead of the first row: page line, blank and headings. A shorter listing
    // simply gives no rows.
    for (int skip = 3; skip > 0 && std::getline(in, line); skip--) {
    }
    while (std::getline(in, line)) {
        std::istringstream words(line);
        // A blank line gives an empty row rather than being skipped, so stray lines show up in the
        // callers' count of rows.
        rows.emplace_back();
        for (std::string w; words >> w;)
            rows.back().push_back(w);
    }
    return rows;
}

// The store routine the module called for each variable: text or number.
std::function<void(host::process &)> note_kinds(std::shared_ptr<std::map<int, routine>> kinds) {
    // The hooks hold the map through the shared pointer, so it lives as long as they do. Its keys
    // are variable numbers, which count from 1 across all columns, the key included.
    return [kinds](host::process &p) {
        for (routine r : {routine::store_char, routine::store_int, routine::store_int64,
                          routine::store_double}) {
            // Taken before the routine is replaced, and called by the hook, so that the value is
            // still stored and the listing comes out as usual.
            host::behaviour before = p.behaviour_of(r);
            p.on(r, [kinds, before, r](host::call &c) {
                (*kinds)[c.sarg(1)] = r;
                return before(c);
            });
        }
    };
}

// False also for a variable that has no entry, such as a column where every value is missing.
bool stored_as_text(const std::map<int, routine> &kinds, int variable) {
    auto k = kinds.find(variable);
    return k != kinds.end() && k->second == routine::store_char;
}

// What a column must show as a number: whole numbers within 64 bits, or
// numbers without exponents whose widest integer part and most places
// together take at most 15 digits.
bool kept_numeric(const std::vector<std::string> &values) {
    // True is a promise that the test checks; false promises nothing, and the column may go either
    // way. A column with no values at all gives false.
    bool integers = true, any = false;
    int64_t int_digits = 1, places = 0;
    for (const std::string &v : values) {
        if (v.empty())
            continue;
        any = true;
        exact x;
        int64_t n;
        if (!read_exact(v, x) || x.leading_zero || x.exponent)
            return false;
        // std::from_chars takes a minus but not a plus, so a plus is stepped over.
        const char *b = v.data() + (v[0] == '+'), *e = v.data() + v.size();
        auto r = std::from_chars(b, e, n);
        // 9223372036854775808 is out of range and clears the flag. The column is then judged by
        // its digits, and 19 of them are too many.
        integers &= x.integer && r.ec == std::errc() && r.ptr == e;
        // The two maxima may come from different rows. "12345678901" with "0.12345" needs 11 + 5 =
        // 16 digits in a shared layout, so the column is not promised, though each value alone
        // would fit.
        int_digits = std::max(int_digits, x.int_digits);
        places = std::max(places, x.places);
    }
    return any && (integers || int_digits + places <= 15);
}

TEST(numbers, round_trip) {
    const char *given = std::getenv("LUMZPRLS_SEED");
    const uint64_t seed = given ? std::strtoull(given, nullptr, 10) : 20261218;
    generator gen(seed);
    lh::settings s;
    s.page_lines = 1000000;
    s.line_width = 1000000;
    int reformatted = 0, as_text = 0, as_number = 0;
    for (int round = 0; round < 1000; round++) {
        SCOPED_TRACE("LUMZPRLS_SEED=" + std::to_string(seed) + ", table " +
                     std::to_string(round + 1));
        int columns;
        const auto written = gen.table(columns);
        const std::string table = csv_of(written, columns);
        SCOPED_TRACE(table);
        std::string listing, error;
        auto kinds = std::make_shared<std::map<int, routine>>();
        ASSERT_EQ(lh::run_listing(s, table, listing, error, note_kinds(kinds)), lh::exit_ok)
            << error;
        const auto printed = cells_of(listing);
        ASSERT_EQ(printed.size(), written.size()) << listing;
        for (size_t r = 0; r < written.size(); r++) {
            ASSERT_EQ(printed[r].size(), written[r].size()) << listing;
            for (size_t c = 1; c < written[r].size(); c++) {
                const std::string &w = written[r][c], &p = printed[r][c];
                SCOPED_TRACE("row " + std::to_string(r + 1) + ", column " + std::to_string(c) +
                             ": \"" + w + "\" printed as \"" + p + "\"\n" + listing);
                if (w.empty()) {
                    EXPECT_EQ(p, "-");
                    continue;
                }
                const bool text = stored_as_text(*kinds, (int)c + 1);
                as_text += text;
                as_number += !text;
                if (p == w)
                    continue;
                exact we, pe;
                ASSERT_TRUE(read_exact(w, we) && !we.leading_zero) << "not a number, changed";
                ASSERT_TRUE(read_exact(p, pe));
                EXPECT_EQ(pe.canonical, we.canonical);
                // No written place, or in scientific form no written digit, dropped.
                if (!pe.exponent) {
                    EXPECT_GE(pe.places, we.places);
                } else {
                    EXPECT_GE(pe.figures, we.figures);
                }
                reformatted++;
            }
        }
        for (int c = 1; c <= columns; c++) {
            std::vector<std::string> values;
            for (const auto &row : written)
                values.push_back(row[(size_t)c]);
            if (kept_numeric(values)) {
                EXPECT_FALSE(stored_as_text(*kinds, c + 1)) << "column " << c << " went to text";
            }
        }
    }
    // Numbers shown as numbers, changed in form, and kept as text were all
    // met, or the tables tested little.
    std::printf("%d cells as numbers (%d in another form), %d as text\n", as_number, reformatted,
                as_text);
    EXPECT_GT(as_number, 3000);
    EXPECT_GT(reformatted, 300);
    EXPECT_GT(as_text, 3000);
}

// shares[i] is the text expected beside values[i], with "-" where there is no share to show.
struct share_case {
    const char *name;
    std::vector<std::string> values;
    std::vector<std::string> shares;
};

// In doubles 1e20 + 1 - 1e20 comes to 0 and 0.1 + 0.2 - 0.3 does not. The exact totals are 1 and
// 0, so the first column has shares and the second has none.
const share_case share_cases[] = {
    {"a total beyond a double", {"1e308", "1e308", "-1e308"}, {"100.00%", "100.00%", "-100.00%"}},
    {"a total beyond 64 bits",
     {"9223372036854775807", "9223372036854775807"},
     {"50.00%", "50.00%"}},
    {"values that cancel in a double",
     {"100000000000000000000", "1", "-100000000000000000000"},
     {"1.000e+22%", "100.00%", "-1.000e+22%"}},
    {"decimals whose total is zero", {"0.1", "0.2", "-0.3"}, {"-", "-", "-"}},
    {"decimals", {"0.1", "0.2", "0.7"}, {"10.00%", "20.00%", "70.00%"}},
    {"a missing value", {"1", "", "3"}, {"25.00%", "-", "75.00%"}},
    {"a negative total", {"-1", "-3"}, {"25.00%", "75.00%"}},
    {"mixed signs", {"3", "-1"}, {"150.00%", "-50.00%"}},
    {"subnormal doubles", {"1e-320", "3e-320"}, {"25.00%", "75.00%"}},
};

TEST(numbers, shares_of_exact_totals) {
    for (const share_case &sc : share_cases) {
        SCOPED_TRACE(sc.name);
        std::vector<std::vector<std::string>> rows;
        for (const std::string &v : sc.values)
            rows.push_back({"r" + std::to_string(rows.size() + 1), v});
        lh::settings s;
        s.share = "c1";
        std::string listing, error;
        ASSERT_EQ(lh::run_listing(s, csv_of(rows, 1), listing, error), lh::exit_ok) << error;
        const auto printed = cells_of(listing);
        ASSERT_EQ(printed.size(), sc.shares.size()) << listing;
        for (size_t r = 0; r < printed.size(); r++) {
            ASSERT_EQ(printed[r].size(), 3u) << listing;
            EXPECT_EQ(printed[r][2], sc.shares[r]) << listing;
        }
    }
}

// An exact sum of values in the canonical form read_exact gives, computed
// here digit by digit, apart from the listing's own sums.
std::string exact_sum(const std::vector<std::string> &canonical) {
    // A canonical value taken apart: the digits as a whole number, times 10^low.
    struct term {
        bool minus;
        std::string digits;
        int64_t low;
    };
    std::vector<term> terms;
    int64_t lowest = INT64_MAX;
    for (const std::string &c : canonical) {
        // Has to come before the search for 'e', which "0" lacks.
        if (c == "0")
            continue;
        const size_t e = c.find('e');
        const bool minus = c[0] == '-';
        // `minus` serves as the start index, 1 to step over the sign and 0 without one.
        terms.push_back({minus, c.substr(minus, e - minus), std::stoll(c.substr(e + 1))});
        lowest = std::min(lowest, terms.back().low);
    }
    if (terms.empty())
        return "0";
    std::vector<int64_t> cells; // weight of 10^(lowest + i)
    for (const term &t : terms) {
        const size_t at = (size_t)(t.low - lowest);
        // The two extra cells take the carries. Up to 100 values below 10^k add up to less than
        // 10^(k+2), and the tables have at most 25 rows.
        cells.resize(std::max(cells.size(), at + t.digits.size() + 2), 0);
        // Digits go in from the last one up, with their sign and no carrying, so a cell may be
        // negative or above 9 until settle runs.
        for (size_t i = 0; i < t.digits.size(); i++)
            cells[at + i] += (t.minus ? -1 : 1) * (t.digits[t.digits.size() - 1 - i] - '0');
    }
    // Brings each cell into 0 to 9 and passes the rest upward. In C++ -3 % 10 is -3, so 10 is
    // added: the cell becomes 7 and the carry (-3 - 7) / 10 = -1. The carry left at the end is
    // negative exactly when the sum is.
    auto settle = [&cells]() {
        int64_t carry = 0;
        for (int64_t &c : cells) {
            const int64_t v = c + carry;
            c = ((v % 10) + 10) % 10;
            carry = (v - c) / 10;
        }
        return carry;
    };
    // settle overwrites the cells, and a negative sum leaves them in complement form, so the
    // originals are kept. For 0.5 - 2 the cells 5, -2 settle to 5, 8, 9, 9 with carry -1; negated
    // to -5, 2 they settle to 5, 1, which gives "-15e-1".
    const std::vector<int64_t> before = cells;
    bool minus = false;
    if (settle() < 0) { // the magnitude of a negative sum
        minus = true;
        for (size_t i = 0; i < cells.size(); i++)
            cells[i] = -before[i];
        settle();
    }
    // Zeros are trimmed at both ends to match read_exact's canonical form, since the results are
    // compared as strings.
    size_t low = 0, high = cells.size();
    while (low < high && cells[low] == 0)
        low++;
    while (high > low && cells[high - 1] == 0)
        high--;
    // Everything cancelled.
    if (low == high)
        return "0";
    std::string digits;
    for (size_t i = high; i > low; i--)
        digits += (char)('0' + cells[i - 1]);
    return (minus ? "-" : "") + digits + "e" + std::to_string(lowest + (int64_t)low);
}

// The rows of each group's page: the group line, then rows of cells.
struct listed_group {
    std::string line;
    std::vector<std::vector<std::string>> rows;
};

// Each page line starts a new entry, so a group must fit on one page and in one panel.
std::vector<listed_group> groups_of(const std::string &listing) {
    std::vector<listed_group> out;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 14, "(stdin): page ") != 0)
            continue;
        out.emplace_back();
        std::getline(in, out.back().line);
        std::getline(in, line); // blank
        std::getline(in, line); // headings
        // A blank line or the end of the listing closes the rows; anything after it is passed over
        // until the next page line.
        while (std::getline(in, line) && !line.empty()) {
            std::istringstream words(line);
            out.back().rows.emplace_back();
            for (std::string w; words >> w;)
                out.back().rows.back().push_back(w);
        }
    }
    return out;
}

// Every total reads back as the exact sum of its column's values in its
// group, and the last total as that of the whole column, in the places the
// column shows.
TEST(numbers, totals_are_exact_sums) {
    const char *given = std::getenv("LUMZPRLS_SEED");
    const uint64_t seed = given ? std::strtoull(given, nullptr, 10) : 20261219;
    generator gen(seed);
    std::mt19937_64 sizes(seed);
    lh::settings plain;
    plain.page_lines = plain.line_width = 1000000;
    int totals_read = 0;
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE("LUMZPRLS_SEED=" + std::to_string(seed) + ", table " +
                     std::to_string(round + 1));
        int columns;
        auto written = gen.table(columns);
        const size_t run = 1 + sizes() % 5; // rows a group
        std::string table = "grp,key";
        for (int c = 1; c <= columns; c++)
            table += ",c" + std::to_string(c);
        for (size_t r = 0; r < written.size(); r++) {
            table += "\ng" + std::to_string(r / run);
            for (const std::string &f : written[r])
                table += "," + (f.find(',') != std::string::npos ? '"' + f + '"' : f);
        }
        table += "\n";
        // The columns the listing holds as numbers are the ones to sum.
        std::string listing, error;
        auto kinds = std::make_shared<std::map<int, routine>>();
        ASSERT_EQ(lh::run_listing(plain, table, listing, error, note_kinds(kinds)), lh::exit_ok)
            << error;
        std::vector<int> numeric;
        lh::settings s = plain;
        s.by = "grp";
        for (int c = 1; c <= columns; c++) {
            auto k = kinds->find(c + 2);
            if (k == kinds->end() || k->second == routine::store_char)
                continue;
            numeric.push_back(c);
            s.sum += (s.sum.empty() ? "c" : ",c") + std::to_string(c);
        }
        if (numeric.empty())
            continue;
        SCOPED_TRACE(table);
        ASSERT_EQ(lh::run_listing(s, table, listing, error), lh::exit_ok) << error;
        const auto groups = groups_of(listing);
        ASSERT_EQ(groups.size(), (written.size() + run - 1) / run) << listing;
        std::vector<std::vector<std::string>> all(numeric.size());
        for (size_t g = 0; g < groups.size(); g++) {
            SCOPED_TRACE(listing);
            EXPECT_EQ(groups[g].line, "grp=g" + std::to_string(g));
            const size_t first = g * run, rows = std::min(run, written.size() - first);
            const bool last = g + 1 == groups.size();
            ASSERT_EQ(groups[g].rows.size(), rows + 1 + last);
            std::vector<const std::vector<std::string> *> total_rows{&groups[g].rows[rows]};
            if (last)
                total_rows.push_back(&groups[g].rows[rows + 1]);
            std::vector<std::vector<std::string>> mine(numeric.size());
            for (size_t k = 0; k < numeric.size(); k++)
                for (size_t r = first; r < first + rows; r++) {
                    exact x;
                    const std::string &w = written[r][(size_t)numeric[k]];
                    if (!w.empty() && read_exact(w, x)) {
                        mine[k].push_back(x.canonical);
                        all[k].push_back(x.canonical);
                    }
                }
            for (size_t t = 0; t < total_rows.size(); t++) {
                const std::vector<std::string> &cells = *total_rows[t];
                const std::vector<std::string> label = t == 0
                                                           ? std::vector<std::string>{"sum", "of"}
                                                           : std::vector<std::string>{"total"};
                ASSERT_EQ(cells.size(), label.size() + numeric.size());
                EXPECT_EQ(std::vector<std::string>(cells.begin(), cells.begin() + label.size()),
                          label);
                for (size_t k = 0; k < numeric.size(); k++) {
                    exact shown, value;
                    const std::string &printed = cells[label.size() + k];
                    ASSERT_TRUE(read_exact(printed, shown)) << printed;
                    EXPECT_EQ(shown.canonical, exact_sum(t == 0 ? mine[k] : all[k]))
                        << "column c" << numeric[k] << " shows " << printed;
                    // The column's places: those of the group's first value.
                    const std::string &beside = groups[g].rows[0][(size_t)numeric[k]];
                    if (!shown.exponent && read_exact(beside, value) && !value.exponent) {
                        EXPECT_EQ(shown.places, value.places) << printed << " beside " << beside;
                    }
                    totals_read++;
                }
            }
        }
    }
    std::printf("%d totals read back\n", totals_read);
    EXPECT_GT(totals_read, 500);
}

struct total_case {
    const char *name;
    std::vector<std::string> values;
    const char *total;
};

// Totals are compared as text, so the form matters as well as the value: 0.1 + 0.2 - 0.3 must show
// "0.0", with the column's one place.
const total_case total_cases[] = {
    {"decimals that cancel", {"0.1", "0.2", "-0.3"}, "0.0"},
    {"beyond a double on the way", {"1e308", "1e308", "-1e308"}, "1e+308"},
    {"large values that cancel", {"1e20", "1", "-1e20"}, "1"},
    {"beyond 32 bits", {"2147483647", "1"}, "2147483648"},
    {"beyond 64 bits", {"9223372036854775807", "9223372036854775807"}, "18446744073709551614"},
    {"a missing value adds nothing", {"5", "", "2"}, "7"},
    {"places kept", {"1.50", "2.25"}, "3.75"},
    {"a negative total", {"-1.5", "0.25"}, "-1.25"},
    {"scientific, with the digits it needs", {"6.02e45", "6.02e45"}, "1.204e+46"},
};

// The variables for which the module stored a number, as a total row's
// cells, all text, cannot hide.
std::function<void(host::process &)> note_numbers(std::shared_ptr<std::set<int>> numbers) {
    return [numbers](host::process &p) {
        for (routine r : {routine::store_int, routine::store_int64, routine::store_double}) {
            host::behaviour before = p.behaviour_of(r);
            p.on(r, [numbers, before](host::call &c) {
                numbers->insert(c.sarg(1));
                return before(c);
            });
        }
    };
}

// The table listed whole (block_rows 0), or in blocks from a file of the
// program's own kind, as the program lists a table in blocks.
int list_table(lh::settings s, const std::string &table, long block_rows, std::string &listing,
               std::string &error, const std::function<void(host::process &)> &adjust = {}) {
    if (block_rows == 0)
        return lh::run_listing(s, table, listing, error, adjust);
    FILE *f = lh::temporary_file(error);
    if (!f)
        return -1;
    fwrite(table.data(), 1, table.size(), f);
    fflush(f);
    rewind(f);
    s.block_rows = (int32_t)block_rows;
    listing.clear();
    auto keep = [&listing](const char *p, size_t n, std::string &) {
        listing.append(p, n);
        return true;
    };
    const int status = lh::run_listing(s, f, keep, error, adjust);
    fclose(f);
    return status;
}

// How a column of reals is written: at most `places` places, about
// `digits` digits ahead of the point, exponents up to `reach` now and
// then (none for 0; far enough, the column is shown in scientific form);
// `halves`, exact binary fractions instead, whose every place a double
// holds.
struct reals_column {
    int places, digits, reach;
    bool halves;
};

// A real m / 2^k with k up to `places`, all its places written.
std::string written_half(std::mt19937 &rng, int places) {
    const double x =
        (double)(rng() % 1024) / std::ldexp(1.0, (int)(rng() % (unsigned)(places + 1)));
    char buf[128];
    return std::string(
        buf, std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places).ptr);
}

// A real of the shapes a table writes: signs, a '+', no digits ahead of
// the point or none after it, zeros of both signs, now and then an
// exponent, which only the double shows, or a missing value.
std::string written_real(std::mt19937 &rng, const reals_column &c) {
    const int places = c.places, digits = c.digits;
    const auto pick = [&rng](int n) { return (int)(rng() % (unsigned)n); };
    const auto digit = [&](bool first) {
        return (char)((first ? '1' : '0') + pick(first ? 9 : 10));
    };
    switch (pick(14)) {
    case 0:
        return "";
    case 1:
        return pick(2) ? "-0" : "-0." + std::string((size_t)pick(places + 1), '0');
    case 2:
        return pick(2) ? "0" : "+." + std::string((size_t)pick(places + 1) + 1, '0');
    case 3:
        if (c.reach == 0)
            break;
        return std::to_string(pick(1000)) + (pick(2) ? "e" : "E") +
               std::to_string(pick(2 * c.reach + 1) - c.reach);
    }
    if (c.halves)
        return written_half(rng, places);
    std::string r = pick(4) == 0 ? "-" : pick(8) == 0 ? "+" : "";
    const int whole = pick(digits + 2);
    for (int k = 0; k < whole; k++)
        r += digit(k == 0 && whole > 1);
    const int p = pick(places + 1);
    if (p > 0 || (whole > 0 && pick(6) == 0))
        r += '.';
    for (int k = 0; k < p; k++)
        r += digit(false);
    return whole == 0 && p == 0 ? r + "0" : r;
}

// A whole number, most of them beyond 32 bits, signed, with a '+', or a
// zero of either sign.
std::string written_whole(std::mt19937 &rng) {
    switch (rng() % 8) {
    case 0:
        return rng() % 2 ? "-0" : "+0";
    case 1:
        return "";
    }
    const char *const sign[] = {"", "", "-", "+"};
    const uint64_t n = ((uint64_t)rng() << 32 | rng()) >> (rng() % 60);
    return sign[rng() % 4] + std::to_string(n % 9000000000000000000u);
}

// A text of the looks a store measures: plain, of other widths, escaped,
// of several lines, empty, or longer than a number.
std::string text_field(std::mt19937 &rng) {
    const char *const looks[] = {"w",
                                 "caf\xc3\xa9",
                                 "\"tab\there\"",
                                 "\"two\nlines\"",
                                 "",
                                 "a text longer than any number is"};
    std::string t = looks[rng() % (sizeof looks / sizeof *looks)];
    return t.empty() || t[0] == '"' ? t : t + std::to_string(rng() % 50);
}

// A real of two places, written as its cell shows it; now and then, on
// `odd` tables, one written otherwise, which the whole column then pays for.
std::string shown_real(std::mt19937 &rng, bool odd) {
    const char *const others[] = {"+1.50", "7.5", ".25", "-0.00", "3.", "12"};
    if (odd && rng() % 16 == 0)
        return others[rng() % 6];
    const int cents = (int)(rng() % 200001) - 100000;
    if (cents == 0)
        return "0.00";
    char buf[16];
    snprintf(buf, sizeof buf, "%s%d.%02d", cents < 0 ? "-" : "", abs(cents) / 100,
             abs(cents) % 100);
    return buf;
}

// A table of reals of varied places and sizes beside a key, a column of
// reals written as they show, whole numbers of 32 and 64 bits and a text;
// `rows` rows.
std::string table_of_reals(unsigned seed, int rows) {
    std::mt19937 rng(seed);
    // f passes 15 figures; h turns scientific; j is wider than a kept real.
    const reals_column columns[] = {{0, 3, 3, false},  {1, 1, 3, false}, {2, 5, 3, false},
                                    {3, 2, 3, false},  {6, 4, 3, false}, {2, 13, 3, false},
                                    {2, 3, 60, false}, {44, 0, 0, true}};
    std::string t = "g,a,b,c,d,e,f,h,j,q,n,k,w\n";
    for (int r = 0; r < rows; r++) {
        t += (char)('p' + rng() % 3);
        for (const reals_column &c : columns)
            t += "," + written_real(rng, c);
        t += "," + shown_real(rng, seed % 3 == 0);
        t += "," + std::to_string((int)(rng() % 2001) - 1000) + "," + written_whole(rng) + "," +
             text_field(rng);
        t += '\n';
    }
    return t;
}

// Values kept from what the capture knows of their fields (texts' sizes,
// reals' written digits): every listing is the one the stored bytes and
// doubles alone give, byte for byte, in each format, whole, in blocks,
// grouped with totals, sorted (whole and in blocks), in one pass, split
// by panels, beside a share and with cells fitted to a width.
TEST(numbers, values_from_their_fields_list_as_from_their_bytes_and_doubles) {
    struct mode {
        const char *name;
        long block_rows;
        void (*set)(lh::settings &);
    };
    const mode modes[] = {
        {"whole", 0, [](lh::settings &) {}},
        {"blocks", 7, [](lh::settings &) {}},
        {"groups", 0,
         [](lh::settings &s) {
             s.by = "g";
             s.key = "w";
             s.sum = "a,b,c,f,q";
             s.count = true;
         }},
        {"groups in blocks", 5,
         [](lh::settings &s) {
             s.by = "g";
             s.key = "w";
             s.sum = "a,d";
         }},
        {"sorted", 0, [](lh::settings &s) { s.sort = "b,-a"; }},
        {"sorted in blocks", 6, [](lh::settings &s) { s.sort = "-k,c"; }},
        {"single pass", 0, [](lh::settings &s) { s.single_pass = true; }},
        {"wide split", 0,
         [](lh::settings &s) {
             s.line_width = 24;
             s.split_panels = 2;
         }},
        {"share", 6, [](lh::settings &s) { s.share = "c"; }},
        {"fitted", 0, [](lh::settings &s) { s.max_width = 6; }},
    };
    for (unsigned seed = 1; seed <= 12; seed++) {
        const std::string table = table_of_reals(seed, 20 + (int)seed * 3);
        for (const mode &m : modes)
            for (const char *format : {"text", "html", "markdown"}) {
                SCOPED_TRACE(std::string(m.name) + ", " + format + ", seed " +
                             std::to_string(seed));
                lh::settings s;
                s.format = format;
                m.set(s);
                std::string listings[2], error;
                for (bool known : {false, true}) {
                    s.from_fields = known;
                    ASSERT_EQ(list_table(s, table, m.block_rows, listings[known], error),
                              lh::exit_ok)
                        << error;
                }
                EXPECT_EQ(listings[1], listings[0]) << table;
            }
    }
}

// The groups of a listing, a group listed in several blocks (pages under
// the same group line, one after another) taken as one.
std::vector<listed_group> whole_groups_of(const std::string &listing) {
    std::vector<listed_group> out;
    for (listed_group &g : groups_of(listing)) {
        if (!out.empty() && out.back().line == g.line)
            out.back().rows.insert(out.back().rows.end(), g.rows.begin(), g.rows.end());
        else
            out.push_back(std::move(g));
    }
    return out;
}

// Values a double would change, of a column the exactness check shows as
// written: long decimals and whole numbers beyond 64 bits beside short
// values, or, for a scientific column, powers beyond a double's range
// beside plain values. Now and then the negation of an earlier value, so
// that totals cancel.
class written_values {
  public:
    explicit written_values(uint64_t seed) : rng_(seed) {}

    std::vector<std::string> column(size_t rows, bool scientific) {
        std::vector<std::string> values;
        for (size_t r = 0; r < rows; r++)
            values.push_back(value(values, scientific));
        // One value that is sure to be shown as written.
        static const char *const fixed[] = {"9007199254740993.5", "0.12345678901234567891",
                                            "-12345678901234567891"};
        static const char *const powers[] = {"1e-400", "-4.5e-401", "7.25e320"};
        values[pick(rows)] = scientific ? powers[pick(3)] : fixed[pick(3)];
        return values;
    }

  private:
    uint64_t pick(uint64_t n) { return rng_() % n; }

    std::string digits(size_t n, bool first_nonzero) {
        std::string s;
        for (size_t i = 0; i < n; i++)
            s += (char)('0' + (i == 0 && first_nonzero ? 1 + pick(9) : pick(10)));
        return s;
    }

    std::string sign() { return pick(3) == 0 ? "-" : pick(6) == 0 ? "+" : ""; }

    std::string value(const std::vector<std::string> &before, bool scientific) {
        const uint64_t k = pick(10);
        if (k == 0)
            return "";
        if (k == 1 && !before.empty()) {
            const std::string &v = before[pick(before.size())];
            if (!v.empty())
                return v[0] == '-' || v[0] == '+' ? v.substr(1) : "-" + v;
        }
        if (k < 4) {
            static const char *const short_values[] = {"1.5", "-2", "0.25", "7", "-0.125", "3"};
            return short_values[pick(6)];
        }
        if (scientific) {
            const int power = pick(2) ? -330 - (int)pick(600) : 309 + (int)pick(22);
            std::string m = digits(1, true);
            if (pick(2))
                m += "." + digits(pick(18), false);
            return sign() + m + (pick(2) ? "e" : "E") + std::to_string(power);
        }
        if (k < 6)
            return sign() + digits(17 + pick(14), true); // beyond 53 bits, often beyond 64
        const size_t whole = pick(13), places = 1 + pick(20);
        return sign() + (whole ? digits(whole, true) : "0") + "." + digits(places, false);
    }

    std::mt19937_64 rng_;
};

// A column's format as the survey would choose it for numbers: fixed with
// its most places, or scientific where exponents make that wider than 40
// digits, with its most significant digits.
struct column_form {
    bool scientific = false;
    int64_t places = 0, figures = 1;
};

column_form form_of(const std::vector<std::string> &values) {
    column_form f;
    int64_t int_digits = 1;
    bool exponent = false;
    for (const std::string &v : values) {
        exact x;
        if (v.empty() || !read_exact(v, x))
            continue;
        int_digits = std::max(int_digits, x.int_digits);
        f.places = std::max(f.places, x.places);
        f.figures = std::max(f.figures, x.figures);
        exponent |= x.exponent;
    }
    f.scientific = exponent && int_digits + f.places > 40;
    return f;
}

// A total as its column shows it: the exact sum, fixed with the column's
// places, or scientific with the column's digits or as many more as the
// sum needs.
void expect_total(const std::string &printed, const std::vector<std::string> &canonical,
                  const column_form &f) {
    exact shown;
    ASSERT_TRUE(read_exact(printed, shown)) << printed;
    const std::string sum = exact_sum(canonical);
    EXPECT_EQ(shown.canonical, sum) << printed;
    EXPECT_EQ(shown.exponent, f.scientific) << printed;
    if (!f.scientific) {
        EXPECT_EQ(shown.places, f.places) << printed;
        return;
    }
    const size_t point = printed.find('.'), e = printed.find_first_of("eE");
    const int64_t after = point == std::string::npos ? 0 : (int64_t)(e - point - 1);
    const int64_t needed = sum == "0" ? 0 : (int64_t)(sum.find('e') - (sum[0] == '-')) - 1;
    EXPECT_EQ(after, std::max(f.figures - 1, needed)) << printed;
}

// A canonical value as a leading part in [1, 10), signed, and its power of
// ten.
void leading(const std::string &canonical, double &m, int64_t &power) {
    const size_t e = canonical.find('e');
    const bool minus = canonical[0] == '-';
    const std::string digits = canonical.substr(minus, e - minus);
    const std::string lead = digits.substr(0, 1) + "." + digits.substr(1, 17);
    m = std::strtod(lead.c_str(), nullptr) * (minus ? -1 : 1);
    power = std::stoll(canonical.substr(e + 1)) + (int64_t)digits.size() - 1;
}

// A share as printed against the written value over the exact total of
// its group: two places, or four digits from 10^13 % up.
void expect_share(const std::string &printed, const std::string &value, const std::string &total) {
    exact x;
    if (value.empty()) {
        EXPECT_EQ(printed, "-");
        return;
    }
    ASSERT_TRUE(read_exact(value, x));
    if (total == "0") {
        EXPECT_EQ(printed, "-") << "a zero total has no shares";
        return;
    }
    if (x.canonical == "0") {
        EXPECT_TRUE(printed == "0.00%" || printed == "-0.00%") << printed;
        return;
    }
    double mx, mt;
    int64_t px, pt;
    leading(x.canonical, mx, px);
    leading(total, mt, pt);
    const int64_t power = px - pt + 2; // a percentage
    if (power > 300) {
        EXPECT_TRUE(printed == "-" || printed.find('e') != std::string::npos) << printed;
        return;
    }
    if (power < -300) {
        EXPECT_TRUE(printed == "0.00%" || printed == "-0.00%") << printed;
        return;
    }
    const double want = mx / mt * std::pow(10.0, (double)power);
    ASSERT_FALSE(printed.empty());
    ASSERT_EQ(printed.back(), '%') << printed;
    const double got = std::strtod(printed.substr(0, printed.size() - 1).c_str(), nullptr);
    if (printed.find('e') != std::string::npos) {
        EXPECT_NEAR(got, want, std::fabs(want) * 6e-4) << printed;
    } else {
        EXPECT_NEAR(got, want, 0.005 + std::fabs(want) * 1e-12) << printed;
    }
}

// A table of groups of `run` rows beside generated columns of numbers shown
// as written, and the form each column's numbers take.
struct written_table {
    size_t rows, run, columns;
    std::vector<std::vector<std::string>> values;
    std::vector<column_form> forms;
    std::string text;
};

written_table make_written_table(written_values &gen, std::mt19937_64 &sizes) {
    written_table w;
    w.rows = 1 + sizes() % 24, w.run = 1 + sizes() % 6, w.columns = 1 + sizes() % 3;
    w.values.resize(w.columns);
    w.forms.resize(w.columns);
    for (size_t c = 0; c < w.columns; c++) {
        w.values[c] = gen.column(w.rows, sizes() % 3 == 0);
        w.forms[c] = form_of(w.values[c]);
    }
    w.text = "grp,key";
    for (size_t c = 1; c <= w.columns; c++)
        w.text += ",c" + std::to_string(c);
    for (size_t r = 0; r < w.rows; r++) {
        w.text += "\ng" + std::to_string(r / w.run) + ",r" + std::to_string(r + 1);
        for (size_t c = 0; c < w.columns; c++)
            w.text += "," + w.values[c][r];
    }
    w.text += "\n";
    return w;
}

// Columns the exactness check shows as written are summed and shared as
// written: every total, in each group and at the end, reads back as the
// exact sum of the written values (a sum made here digit by digit), in the
// form the column's numbers had; every share is the written value over the
// exact total. Whole and in blocks.
TEST(numbers, totals_and_shares_of_columns_shown_as_written) {
    const char *given = std::getenv("LUMZPRLS_SEED");
    const uint64_t seed = given ? std::strtoull(given, nullptr, 10) : 20261220;
    written_values gen(seed);
    std::mt19937_64 sizes(seed);
    lh::settings plain;
    plain.page_lines = plain.line_width = 1000000;
    int totals_read = 0, shares_read = 0, scientific = 0;
    for (int round = 0; round < 80; round++) {
        SCOPED_TRACE("LUMZPRLS_SEED=" + std::to_string(seed) + ", table " +
                     std::to_string(round + 1));
        const written_table w = make_written_table(gen, sizes);
        const size_t rows = w.rows, run = w.run, columns = w.columns;
        const std::vector<std::vector<std::string>> &values = w.values;
        const std::vector<column_form> &forms = w.forms;
        const std::string &table = w.text;
        for (const column_form &f : forms)
            scientific += f.scientific;
        SCOPED_TRACE(table);
        const size_t shared = sizes() % columns;
        lh::settings s = plain;
        s.by = "grp";
        s.count = true;
        s.share = "c" + std::to_string(shared + 1);
        for (size_t c = 1; c <= columns; c++)
            s.sum += (c > 1 ? ",c" : "c") + std::to_string(c);
        for (long block_rows : {0L, 1L, 4L}) {
            SCOPED_TRACE("blocks of " + std::to_string(block_rows));
            std::string listing, error;
            auto numbers = std::make_shared<std::set<int>>();
            ASSERT_EQ(list_table(s, table, block_rows, listing, error, note_numbers(numbers)),
                      lh::exit_ok)
                << error;
            // Shown as written: no value of a column, or of its share, is
            // stored as a number.
            for (size_t c = 1; c <= columns + 1; c++)
                ASSERT_EQ(numbers->count((int)c + 1), 0u) << "variable " << c + 1;
            const auto groups = whole_groups_of(listing);
            ASSERT_EQ(groups.size(), (rows + run - 1) / run) << listing;
            std::vector<std::vector<std::string>> all(columns);
            for (size_t g = 0; g < groups.size(); g++) {
                SCOPED_TRACE(listing);
                EXPECT_EQ(groups[g].line, "grp=g" + std::to_string(g));
                const size_t first = g * run, n = std::min(run, rows - first);
                const bool last = g + 1 == groups.size();
                ASSERT_EQ(groups[g].rows.size(), n + 1 + last);
                std::vector<std::vector<std::string>> mine(columns);
                for (size_t c = 0; c < columns; c++)
                    for (size_t r = first; r < first + n; r++) {
                        exact x;
                        if (!values[c][r].empty() && read_exact(values[c][r], x)) {
                            mine[c].push_back(x.canonical);
                            all[c].push_back(x.canonical);
                        }
                    }
                const std::string share_total = exact_sum(mine[shared]);
                for (size_t r = 0; r < n; r++) {
                    const std::vector<std::string> &cells = groups[g].rows[r];
                    ASSERT_EQ(cells.size(), columns + 2);
                    for (size_t c = 0; c < columns; c++) {
                        const std::string &w = values[c][first + r];
                        EXPECT_EQ(cells[c + 1], w.empty() ? "-" : w) << "shown as written";
                    }
                    expect_share(cells[columns + 1], values[shared][first + r], share_total);
                    shares_read++;
                }
                const std::string n_rows = std::to_string(n), all_rows = std::to_string(rows);
                const std::vector<std::string> group_label{"sum", "of,", "N", "=", n_rows},
                    all_label{"total,", "N", "=", all_rows};
                for (int t = 0; t < 1 + last; t++) {
                    const std::vector<std::string> &cells = groups[g].rows[n + (size_t)t];
                    const std::vector<std::string> &label = t == 0 ? group_label : all_label;
                    ASSERT_EQ(cells.size(), label.size() + columns);
                    EXPECT_EQ(std::vector<std::string>(cells.begin(), cells.begin() + label.size()),
                              label);
                    for (size_t c = 0; c < columns; c++) {
                        SCOPED_TRACE("column c" + std::to_string(c + 1));
                        expect_total(cells[label.size() + c], t == 0 ? mine[c] : all[c], forms[c]);
                        totals_read++;
                    }
                }
            }
            if (HasFailure())
                return;
        }
    }
    std::printf("%d totals and %d shares read back, %d scientific columns\n", totals_read,
                shares_read, scientific);
    EXPECT_GT(totals_read, 500);
    EXPECT_GT(shares_read, 1500);
    EXPECT_GT(scientific, 20);
}

// Shares of columns shown as written, where a total from doubles would be
// far off.
const share_case written_share_cases[] = {
    {"beyond a double's 53 bits", {"9007199254740993", "1.5"}, {"100.00%", "0.00%"}},
    {"values that cancel only as written",
     {"100000000000000000001", "-100000000000000000000", "1.5"},
     {"4.000e+21%", "-4.000e+21%", "60.00%"}},
    {"decimals a double holds as one",
     {"0.10000000000000001", "-0.1", "1"},
     {"10.00%", "-10.00%", "100.00%"}},
    {"a total of zero", {"0.10000000000000001", "-0.10000000000000001"}, {"-", "-"}},
    {"beyond a double's range", {"1e-400", "3e-400", "0"}, {"25.00%", "75.00%", "0.00%"}},
};

TEST(numbers, shares_of_columns_shown_as_written) {
    for (const share_case &sc : written_share_cases) {
        SCOPED_TRACE(sc.name);
        std::vector<std::vector<std::string>> rows;
        for (const std::string &v : sc.values)
            rows.push_back({"r" + std::to_string(rows.size() + 1), v});
        lh::settings s;
        s.share = "c1";
        for (long block_rows : {0L, 1L}) {
            std::string listing, error;
            ASSERT_EQ(list_table(s, csv_of(rows, 1), block_rows, listing, error), lh::exit_ok)
                << error;
            // In blocks each block is a page of its own: its rows are those
            // of its keys.
            std::vector<std::string> shares;
            for (const auto &row : cells_of(listing))
                if (row.size() == 3 && row[0][0] == 'r' && row[0] != "rows")
                    shares.push_back(row[2]);
            EXPECT_EQ(shares, sc.shares) << listing;
        }
    }
}

struct written_total_case {
    const char *name;
    std::vector<std::string> values;
    std::string total;
};

const written_total_case written_total_cases[] = {
    {"whole numbers beyond 64 bits", {"12345678901234567890", "1"}, "12345678901234567891"},
    {"past a double's 53 bits", {"9007199254740993", "1.5"}, "9007199254740994.5"},
    {"decimals a double holds as one", {"0.1", "0.10000000000000001"}, "0.20000000000000001"},
    {"the column's places", {"0.10000000000000001", "2.5", "-0.6"}, "2.00000000000000001"},
    {"a missing value adds nothing", {"9007199254740993", "", "-9007199254740993"}, "0"},
    {"scientific, with every digit the total needs",
     {"1e-400", "2.50"},
     "2.5" + std::string(398, '0') + "1e+00"},
    {"scientific, with the column's digits", {"1.50e-400", "-1.50e-400", "4e-5"}, "4.00e-05"},
};

TEST(numbers, totals_of_awkward_columns) {
    for (const total_case &tc : total_cases) {
        SCOPED_TRACE(tc.name);
        std::vector<std::vector<std::string>> rows;
        for (const std::string &v : tc.values)
            rows.push_back({"r" + std::to_string(rows.size() + 1), v});
        lh::settings s;
        s.sum = "c1";
        s.count = true;
        std::string listing, error;
        ASSERT_EQ(lh::run_listing(s, csv_of(rows, 1), listing, error), lh::exit_ok) << error;
        const auto printed = cells_of(listing);
        ASSERT_EQ(printed.size(), tc.values.size() + 1) << listing;
        EXPECT_EQ(printed.back(),
                  (std::vector<std::string>{"total,", "N", "=", std::to_string(tc.values.size()),
                                            tc.total}))
            << listing;
    }
}

// Totals of columns shown as written, each case whole and in blocks of one
// row: the table's total in the last block.
TEST(numbers, totals_of_columns_shown_as_written) {
    for (const written_total_case &tc : written_total_cases) {
        SCOPED_TRACE(tc.name);
        std::vector<std::vector<std::string>> rows;
        for (const std::string &v : tc.values)
            rows.push_back({"r" + std::to_string(rows.size() + 1), v});
        lh::settings s;
        s.sum = "c1";
        s.line_width = 100000;
        for (long block_rows : {0L, 1L}) {
            std::string listing, error;
            ASSERT_EQ(list_table(s, csv_of(rows, 1), block_rows, listing, error), lh::exit_ok)
                << error;
            const auto printed = cells_of(listing);
            ASSERT_FALSE(printed.empty()) << listing;
            EXPECT_EQ(printed.back(), (std::vector<std::string>{"total", tc.total})) << listing;
        }
    }
}

// A table whose column c<k> may hold a value that is not a number, and
// where the first such value lies: the table's line it starts on, its
// column from 1, the value as read, and the --missing hint it earns.
struct refused_table {
    std::string text;
    int k = 0;                     // the column to sum and share, c1 to cN
    long line = 0;                 // 0: every value of c<k> a number
    int column = 0;                // from 1, the row names' column counted
    std::string value;             // as read
    std::string hint;              // "" or " (try --missing ...)"
    long quoted_breaks_before = 0; // line breaks in quoted fields ahead of it
};

class refusal_tables {
  public:
    explicit refusal_tables(uint64_t seed) : rng_(seed) {}

    // Quoted fields with line breaks of every kind, every kind of line end,
    // row names under pad, missing words.
    refused_table make(bool row_names, bool pad, bool na_missing) {
        refused_table t;
        const int n = 1 + (int)pick(4);
        t.k = 1 + (int)pick((uint64_t)n);
        long line = 1, quoted_breaks = 0;
        if (pick(8) == 0)
            t.text += "\xEF\xBB\xBF";
        if (!row_names)
            t.text += "key,";
        for (int c = 1; c <= n; c++)
            t.text += (c > 1 ? ",c" : "c") + std::to_string(c);
        t.text += line_end();
        line++;
        const int rows = 1 + (int)pick(8);
        const int bad = pick(5) == 0 ? -1 : (int)pick((uint64_t)rows);
        for (int r = 0; r < rows; r++) {
            // Under pad a row other than the bad one may stop short, after
            // its field of c<k> or before it.
            const int fields = pad && !row_names && r != bad && pick(4) == 0
                                   ? 1 + (int)pick((uint64_t)n + 1)
                                   : n + 1;
            for (int f = 0; f < fields; f++) {
                if (f > 0)
                    t.text += ",";
                std::string field;
                long breaks = 0;
                if (f == 0) {
                    field = pick(4) == 0 ? quoted("r" + std::to_string(r), breaks)
                                         : "r" + std::to_string(r);
                } else if (f == t.k) {
                    if (r == bad) {
                        field = bad_value(t, breaks, na_missing);
                        t.line = line;
                        t.column = t.k + 1;
                        t.quoted_breaks_before = quoted_breaks;
                    } else if (bad >= 0 && r > bad && pick(3) == 0) {
                        // A later one is not the first.
                        refused_table later;
                        field = bad_value(later, breaks, na_missing);
                    } else {
                        field = good_value(na_missing);
                    }
                } else {
                    field = other_value(breaks);
                }
                t.text += field;
                line += breaks;
                quoted_breaks += breaks;
            }
            if (r + 1 < rows || pick(3))
                t.text += line_end();
            line++;
        }
        return t;
    }

  private:
    uint64_t pick(uint64_t n) { return rng_() % n; }

    std::string line_end() {
        static const char *const ends[] = {"\n", "\r\n", "\r"};
        return ends[pick(3)];
    }

    // A quoted field holding `text` and then and there line breaks and a
    // doubled quote: its breaks counted in `breaks`.
    std::string quoted(const std::string &text, long &breaks) {
        std::string q = "\"" + text;
        for (uint64_t b = pick(3); b > 0; b--) {
            q += line_end() + (pick(2) ? "\"\"" : "x");
            breaks++;
        }
        return q + "\"";
    }

    std::string good_value(bool na_missing) {
        const uint64_t k = pick(6);
        if (k == 0)
            return "";
        if (k == 1 && na_missing)
            return "NA";
        if (k == 2)
            return "\"" + std::to_string(pick(100)) + "\""; // a quoted number is a number
        return std::to_string((int)pick(2000) - 1000) + (k == 3 ? ".5" : "");
    }

    std::string other_value(long &breaks) {
        const uint64_t k = pick(5);
        if (k == 0)
            return "";
        if (k == 1)
            return quoted("t", breaks);
        if (k == 2)
            return "NA";
        return std::to_string(pick(100));
    }

    // A value that is not a number, as the table holds it, with what the
    // refusal must say of it.
    std::string bad_value(refused_table &t, long &breaks, bool na_missing) {
        struct bad {
            const char *field, *value, *hint;
        };
        static const bad bads[] = {
            {"NA", "NA", " (try --missing NA)"},
            {"n/a", "n/a", " (try --missing n/a)"},
            {"NULL", "NULL", " (try --missing NULL)"},
            {"?", "?", " (try --missing '?')"},
            {"-", "-", " (try --missing -)"},
            {"\"#N/A\"", "#N/A", " (try --missing '#N/A')"},
            {"x", "x", ""},
            {"\"1,5\"", "1,5", ""},
            {"01234", "01234", ""},
            {"inf", "inf", ""},
            {"\"q\"\"t\"", "q\"t", ""},
            {"  ", "  ", " (try --missing '  ')"},
        };
        const uint64_t k = pick(sizeof bads / sizeof *bads + 1);
        if (k == sizeof bads / sizeof *bads) {
            // Quoted with line breaks of its own, which are after its start.
            std::string field = "\"two";
            t.value = "two";
            for (uint64_t b = 1 + pick(2); b > 0; b--) {
                field += line_end() + "l";
                t.value += "\nl";
                breaks++;
            }
            t.hint = "";
            return field + "\"";
        }
        if (na_missing && k == 0)
            return bad_value(t, breaks, na_missing); // NA is missing then
        t.value = bads[k].value;
        t.hint = bads[k].hint;
        return bads[k].field;
    }

    std::mt19937_64 rng_;
};

// The first value of a summed or shared column that is not a number is
// named by the table's line it starts on and its column from 1, in the
// same words for --sum and --share, whole and in blocks; a column of
// numbers lists.
TEST(numbers, a_value_that_is_not_a_number_is_named_where_it_lies) {
    const char *given = std::getenv("LUMZPRLS_SEED");
    const uint64_t seed = given ? std::strtoull(given, nullptr, 10) : 20261221;
    refusal_tables gen(seed);
    std::mt19937_64 choice(seed);
    int refused = 0, listed = 0, hinted = 0, after_breaks = 0, beside_names = 0, crlf = 0;
    for (int trial = 0; trial < 300; trial++) {
        const bool pad = choice() % 2, row_names = pad && choice() % 3 == 0;
        const bool na_missing = choice() % 3 == 0;
        const refused_table t = gen.make(row_names, pad, na_missing);
        SCOPED_TRACE("LUMZPRLS_SEED=" + std::to_string(seed) + ", trial " +
                     std::to_string(trial + 1) + (pad ? " (pad)" : "") +
                     (na_missing ? " (--missing NA)" : "") + ":\n" + t.text);
        const std::string column = "c" + std::to_string(t.k);
        if (t.line > 0) {
            after_breaks += t.quoted_breaks_before > 0;
            beside_names += row_names;
            crlf += t.text.find("\r\n") != std::string::npos;
        }
        for (const char *option : {"--sum", "--share"}) {
            lh::settings s;
            s.pad_short_rows = pad;
            if (na_missing)
                s.missing = {"NA"};
            (std::string(option) == "--sum" ? s.sum : s.share) = column;
            const std::string want = std::string(option) + " " + column + ": line " +
                                     std::to_string(t.line) + ", column " +
                                     std::to_string(t.column) + " is \"" + t.value +
                                     "\", not a number" + t.hint;
            for (long block_rows : {0L, 1L, 2L, 3L}) {
                SCOPED_TRACE(std::string(option) + " in blocks of " + std::to_string(block_rows));
                std::string listing, error;
                const int status = list_table(s, t.text, block_rows, listing, error);
                if (t.line == 0) {
                    EXPECT_EQ(status, lh::exit_ok) << error;
                    listed++;
                } else {
                    EXPECT_EQ(status, lh::exit_bad_input);
                    EXPECT_EQ(error, want);
                    EXPECT_EQ(listing, "");
                    refused++;
                    hinted += !t.hint.empty();
                }
            }
        }
        if (HasFailure())
            return;
    }
    std::printf("%d refused (%d with a hint), %d listed; of the tables refused, %d after "
                "quoted line breaks, %d beside row names, %d with CRLF\n",
                refused, hinted, listed, after_breaks, beside_names, crlf);
    EXPECT_GT(refused, 1000);
    EXPECT_GT(hinted, 400);
    EXPECT_GT(listed, 150);
    EXPECT_GT(after_breaks, 60);
    EXPECT_GT(beside_names, 20);
    EXPECT_GT(crlf, 60);
}

} // namespace
