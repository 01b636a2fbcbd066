// Every number listing-host prints reads back as the value in the table,
// and shares come from exact totals. Random tables mix numbers of every
// form and size with things that only look like numbers; each printed cell
// is read back here, by a reader of its own, and compared with the field as
// an exact decimal. A failure names the seed: LUMZPRLS_SEED=<seed> repeats
// that run, and any other seed explores other tables. Totals are read back
// the same way, against exact sums of the written values made here.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/call.h"
#include "host/process.h"
#include "procedure/list_table.h"

namespace {

using host::routine;

// A plain number's exact value, as written.
struct exact {
    std::string canonical;  // "-digits e power", or "0"
    int64_t int_digits = 1; // digits ahead of the point in fixed form
    int64_t places = 0;     // decimal places, trailing zeros counted
    int64_t figures = 0;    // significant digits, trailing zeros counted
    bool exponent = false;
    bool leading_zero = false;
    bool integer = false; // digits alone, perhaps signed
};

// Digits at `i` of `s`, moving `i` past them.
std::string digit_run(const std::string &s, size_t &i) {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        i++;
    return s.substr(from, i - from);
}

bool read_exact(const std::string &s, exact &x) {
    size_t i = 0;
    const bool minus = i < s.size() && s[i] == '-';
    i += i < s.size() && (s[i] == '-' || s[i] == '+');
    const std::string whole = digit_run(s, i);
    const bool point = i < s.size() && s[i] == '.';
    i += point;
    const std::string fraction = digit_run(s, i);
    if (whole.empty() && fraction.empty())
        return false;
    int64_t power = 0;
    x.exponent = i < s.size() && (s[i] == 'e' || s[i] == 'E');
    if (x.exponent) {
        i++;
        const bool down = i < s.size() && s[i] == '-';
        i += i < s.size() && (s[i] == '-' || s[i] == '+');
        const std::string p = digit_run(s, i);
        if (p.empty() || p.size() > 6)
            return false;
        power = down ? -std::stoll(p) : std::stoll(p);
    }
    if (i != s.size())
        return false;
    x.leading_zero = whole.size() > 1 && whole[0] == '0';
    x.integer = !point && !x.exponent;
    x.places = std::max<int64_t>(0, (int64_t)fraction.size() - power);
    std::string digits = whole + fraction;
    int64_t low = power - (int64_t)fraction.size(); // power of the last digit
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    x.figures = (int64_t)digits.size();
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        low++;
    }
    if (digits.empty()) {
        x.canonical = "0";
        return true;
    }
    x.int_digits = std::max<int64_t>(1, low + (int64_t)digits.size());
    x.canonical = (minus ? "-" : "") + digits + "e" + std::to_string(low);
    return true;
}

class generator {
  public:
    explicit generator(uint64_t seed) : rng_(seed) {}

    // Rows of fields, the key first; empty fields are missing values.
    std::vector<std::vector<std::string>> table(int &columns) {
        columns = 1 + (int)pick(5);
        const int rows = 1 + (int)pick(25);
        std::vector<int> flavour(columns);
        std::vector<bool> noisy(columns);
        for (int c = 0; c < columns; c++) {
            flavour[c] = (int)pick(6);
            noisy[c] = pick(4) == 0;
        }
        std::vector<std::vector<std::string>> t(rows);
        for (int r = 0; r < rows; r++) {
            t[r].push_back("r" + std::to_string(r + 1));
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
        static const char *const limits[] = {"2147483647",           "2147483648",
                                             "4294967296",           "9007199254740991",
                                             "9007199254740992",     "9007199254740993",
                                             "9223372036854775807",  "9223372036854775808",
                                             "18446744073709551615", "18446744073709551616"};
        if (pick(3) == 0)
            return sign() + limits[pick(sizeof limits / sizeof *limits)];
        if (pick(10) == 0)
            return sign() + "0";
        return sign() + digits(1 + pick(pick(4) ? 9 : 30), true);
    }

    std::string real() {
        const size_t whole = pick(4) == 0 ? pick(20) : pick(5), places = 1 + pick(pick(4) ? 5 : 25);
        std::string s = sign() + (whole ? digits(whole, true) : pick(4) ? "0" : "");
        s += "." + digits(places, false);
        if (whole == 0 && pick(8) == 0)
            s += "000"; // trailing zeros still count as places
        return s;
    }

    std::string scientific() {
        std::string s = sign() + digits(1, true);
        if (pick(2))
            s += "." + digits(pick(pick(2) ? 4 : 19), false);
        const int power = (int)pick(pick(3) ? 20 : 700) - (pick(2) ? 0 : 350);
        return s + (pick(2) ? "e" : "E") + (power >= 0 && pick(2) ? "+" : "") +
               std::to_string(power);
    }

    // What is not a plain number, or would lose its leading zeros.
    std::string oddity() {
        static const char *const odd[] = {"+-5",  "1,5",   "inf",   "nan", "0x1F",     "1e",
                                          "--1",  "1.2.3", "e5",    ".",   "01234",    "007",
                                          "00.5", "-012",  "1e+-3", "NaN", "Infinity", "5-"};
        return odd[pick(sizeof odd / sizeof *odd)];
    }

    std::string cell(int flavour, bool odd) {
        if (odd)
            return oddity();
        if (pick(20) == 0)
            return "";
        switch (flavour) {
        case 0:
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
    for (int skip = 3; skip > 0 && std::getline(in, line); skip--) {
    }
    while (std::getline(in, line)) {
        std::istringstream words(line);
        rows.emplace_back();
        for (std::string w; words >> w;)
            rows.back().push_back(w);
    }
    return rows;
}

// The store routine the module called for each variable: text or number.
std::function<void(host::process &)> note_kinds(std::shared_ptr<std::map<int, routine>> kinds) {
    return [kinds](host::process &p) {
        for (routine r : {routine::store_char, routine::store_int, routine::store_int64,
                          routine::store_double}) {
            host::behaviour before = p.behaviour_of(r);
            p.on(r, [kinds, before, r](host::call &c) {
                (*kinds)[c.sarg(1)] = r;
                return before(c);
            });
        }
    };
}

bool stored_as_text(const std::map<int, routine> &kinds, int variable) {
    auto k = kinds.find(variable);
    return k != kinds.end() && k->second == routine::store_char;
}

// What a column must show as a number: whole numbers within 64 bits, or
// numbers without exponents whose widest integer part and most places
// together take at most 15 digits.
bool kept_numeric(const std::vector<std::string> &values) {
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
        const char *b = v.data() + (v[0] == '+'), *e = v.data() + v.size();
        auto r = std::from_chars(b, e, n);
        integers &= x.integer && r.ec == std::errc() && r.ptr == e;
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

struct share_case {
    const char *name;
    std::vector<std::string> values;
    std::vector<std::string> shares;
};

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
    struct term {
        bool minus;
        std::string digits;
        int64_t low;
    };
    std::vector<term> terms;
    int64_t lowest = INT64_MAX;
    for (const std::string &c : canonical) {
        if (c == "0")
            continue;
        const size_t e = c.find('e');
        const bool minus = c[0] == '-';
        terms.push_back({minus, c.substr(minus, e - minus), std::stoll(c.substr(e + 1))});
        lowest = std::min(lowest, terms.back().low);
    }
    if (terms.empty())
        return "0";
    std::vector<int64_t> cells; // weight of 10^(lowest + i)
    for (const term &t : terms) {
        const size_t at = (size_t)(t.low - lowest);
        cells.resize(std::max(cells.size(), at + t.digits.size() + 2), 0);
        for (size_t i = 0; i < t.digits.size(); i++)
            cells[at + i] += (t.minus ? -1 : 1) * (t.digits[t.digits.size() - 1 - i] - '0');
    }
    auto settle = [&cells]() {
        int64_t carry = 0;
        for (int64_t &c : cells) {
            const int64_t v = c + carry;
            c = ((v % 10) + 10) % 10;
            carry = (v - c) / 10;
        }
        return carry;
    };
    const std::vector<int64_t> before = cells;
    bool minus = false;
    if (settle() < 0) { // the magnitude of a negative sum
        minus = true;
        for (size_t i = 0; i < cells.size(); i++)
            cells[i] = -before[i];
        settle();
    }
    size_t low = 0, high = cells.size();
    while (low < high && cells[low] == 0)
        low++;
    while (high > low && cells[high - 1] == 0)
        high--;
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

} // namespace
