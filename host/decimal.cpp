// Exact decimals: reading number texts and summing them without loss.
#include "decimal.h"

#include <algorithm>
#include <charconv>

namespace host {
namespace {

// Reads number texts into a sign, a digit string and a power of ten, and adds them exactly in an
// array of cells, one per power of ten. read_decimal strips zeros from both ends of the digits,
// and same_value, add and ratio build on that form. add only piles signed digits into the cells;
// carrying waits for settle, which is_zero and ratio call first and which does nothing again until
// another value has been added.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The first significant digits of a digit string as a double in [1, 10).
double leading_value(const char *digits, size_t n) {
    char buf[24];
    // Twenty digits exceed what a double can tell apart and, with the point, fill 21 of the 24
    // bytes. "314" is read as "3.14", a lone 7 as "7.".
    size_t k = std::min<size_t>(n, 20);
    buf[0] = digits[0];
    buf[1] = '.';
    std::copy(digits + 1, digits + k, buf + 2);
    double v = 0;
    std::from_chars(buf, buf + k + 1, v);
    return v;
}

// 10^k by exact powers of ten and correctly rounded steps, so that both
// targets give the same bits.
double scale10(double r, int64_t k) {
    // ratio passes a quotient between 0.1 and 10, which overflows or reaches zero long before
    // 10^700, so the clamp only bounds the loops.
    k = std::max<int64_t>(-700, std::min<int64_t>(700, k));
    // 10^22 is the largest power of ten a double holds exactly. For k = 50 two steps of 22 leave 6
    // for the product below.
    for (; k > 22; k -= 22)
        r *= 1e22;
    for (; k < -22; k += 22)
        r /= 1e22;
    double p = 1;
    for (int64_t i = 0; i < (k < 0 ? -k : k); i++)
        p *= 10;
    return k < 0 ? r / p : r * p;
}

} // namespace

bool read_decimal(const char *b, const char *e, decimal &d) {
    d = decimal();
    const char *p = b;
    if (p != e && (*p == '+' || *p == '-'))
        d.negative = *p++ == '-';
    const char *int_begin = p;
    while (p != e && is_digit(*p))
        p++;
    const char *int_end = p, *frac_begin = p, *frac_end = p;
    const bool point = p != e && *p == '.';
    if (point) {
        frac_begin = ++p;
        while (p != e && is_digit(*p))
            p++;
        frac_end = p;
    }
    // One side of the point may be empty, as in "5." or ".5", but not both.
    if (int_begin == int_end && frac_begin == frac_end)
        return false;
    int64_t written_exponent = 0;
    if (p != e && (*p == 'e' || *p == 'E')) {
        p++;
        bool minus = false;
        if (p != e && (*p == '+' || *p == '-'))
            minus = *p++ == '-';
        if (p == e || !is_digit(*p))
            return false;
        // Saturated: no double comes near, and the sum rejects it.
        for (; p != e && is_digit(*p); p++)
            written_exponent = std::min<int64_t>(written_exponent * 10 + (*p - '0'), 1000000000);
        written_exponent = minus ? -written_exponent : written_exponent;
        d.exponent_form = true;
    }
    if (p != e)
        return false;
    d.integer_form = !point && !d.exponent_form;
    d.leading_zero = int_end - int_begin > 1 && *int_begin == '0';
    const int64_t fraction = frac_end - frac_begin;
    d.places = std::max<int64_t>(0, fraction - written_exponent);
    std::string all(int_begin, int_end);
    all.append(frac_begin, frac_end);
    const size_t first = all.find_first_not_of('0');
    if (first == std::string::npos)
        return true;
    d.figures = (int64_t)(all.size() - first);
    const size_t last = all.find_last_not_of('0');
    d.digits = all.substr(first, last - first + 1);
    // "1200.50" has fraction 2 and joined digits 120050; dropping one trailing zero leaves 12005
    // with exponent 0 - 2 + 1 = -1.
    d.exponent = written_exponent - fraction + (int64_t)(all.size() - 1 - last);
    return true;
}

bool same_value(const decimal &a, const decimal &b) {
    if (a.digits.empty() || b.digits.empty())
        return a.digits.empty() && b.digits.empty();
    return a.negative == b.negative && a.exponent == b.exponent && a.digits == b.digits;
}

bool decimal_sum::add(const decimal &d) {
    if (d.digits.empty())
        return true;
    const int64_t low = d.exponent - lowest, high = low + (int64_t)d.digits.size();
    // Checked before a cell is touched, so a value out of range leaves the sum as it was, only
    // marked spoilt.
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
    settled_ = false;
    return true;
}

// Carries the cells into digits 0 to 9; a negative sum is settled as the
// magnitude of its negation.
void decimal_sum::settle() const {
    if (settled_)
        return;
    settled_ = true;
    // Settling works on a copy, so cells_ keeps its raw totals and later values can still be
    // added.
    std::vector<int64_t> digits(cells_);
    auto carry_through = [&digits]() {
        int64_t carry = 0;
        for (int64_t &c : digits) {
            int64_t t = c + carry;
            int64_t r = t % 10;
            // The remainder takes the sign of t: -3 becomes digit 7 with carry -1.
            if (r < 0)
                r += 10;
            carry = (t - r) / 10;
            c = r;
        }
        return carry;
    };
    negative_ = carry_through() < 0;
    if (negative_) {
        // Cells 5 and -2 stand for -15: the first pass carries out -1, and the negated cells -5
        // and 2 settle as 5 and 1.
        for (size_t i = 0; i < digits.size(); i++)
            digits[i] = -cells_[i];
        carry_through();
    }
    significand_ = 0;
    power_ = 0;
    auto top = std::find_if(digits.rbegin(), digits.rend(), [](int64_t c) { return c != 0; });
    if (top == digits.rend())
        return;
    std::string lead;
    for (auto it = top; it != digits.rend() && lead.size() < 20; ++it)
        lead += (char)('0' + *it);
    significand_ = leading_value(lead.data(), lead.size());
    power_ = (int64_t)(digits.rend() - top) - 1 + lowest;
}

bool decimal_sum::is_zero() const {
    settle();
    return significand_ == 0;
}

double decimal_sum::ratio(const decimal &x) const {
    settle();
    if (x.digits.empty())
        return 0;
    // The sum must not be zero here, since its significand is the divisor. For x = 25 and a sum of
    // -50 this gives 2.5 / 5, scaled by 10^0 and negated: -0.5.
    double r = leading_value(x.digits.data(), x.digits.size()) / significand_;
    r = scale10(r, x.magnitude() - power_);
    return x.negative != negative_ ? -r : r;
}

} // namespace host
