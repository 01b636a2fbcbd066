// Exact decimals: reading number texts and summing them without loss.
#include "survey/decimal.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace lh {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The first significant digits of a digit string as a double in [1, 10).
double leading_value(const char *digits, size_t n) {
    char buf[24];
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
    k = std::max<int64_t>(-700, std::min<int64_t>(700, k));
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
    d.exponent = written_exponent - fraction + (int64_t)(all.size() - 1 - last);
    return true;
}

namespace {

const char *skip_digits(const char *p, const char *e) {
    while (p != e && is_digit(*p))
        p++;
    return p;
}

const char *skip_zeros(const char *p, const char *e) {
    while (p != e && *p == '0')
        p++;
    return p;
}

// Saturated: no double comes near, and the sum rejects it.
int64_t exponent_value(const char *p, const char *e, bool minus) {
    int64_t x = 0;
    for (; p != e; p++)
        x = std::min<int64_t>(x * 10 + (*p - '0'), 1000000000);
    return minus ? -x : x;
}

} // namespace

namespace {

// A number's digits ahead of any exponent: the sign, the integer part and
// the fraction, each with where its first nonzero digit lies.
struct mantissa {
    bool negative, point;
    const char *int_begin, *int_first, *int_end;
    const char *frac_begin, *frac_first, *frac_end;
};

// Inlined: it sits on the survey's path for every number of the table.
__attribute__((always_inline)) inline mantissa split_mantissa(const char *b, const char *e) {
    mantissa m;
    const char *p = b;
    m.negative = p != e && *p == '-';
    if (p != e && (*p == '+' || *p == '-'))
        p++;
    m.int_begin = p;
    m.int_first = skip_zeros(p, e);
    m.int_end = skip_digits(m.int_first, e);
    m.frac_begin = m.frac_first = m.frac_end = m.int_end;
    m.point = m.int_end != e && *m.int_end == '.';
    if (m.point) {
        m.frac_begin = m.int_end + 1;
        m.frac_first = m.int_first == m.int_end ? skip_zeros(m.frac_begin, e) : m.frac_begin;
        m.frac_end = skip_digits(m.frac_first, e);
    }
    return m;
}

// An exponent part at p (`e` or `E`, a sign, digits) read into x, zero when
// there is none; p ends past it. False when an `e` has no digits.
bool read_exponent(const char *&p, const char *e, int64_t &x, bool &present) {
    x = 0;
    present = p != e && (*p == 'e' || *p == 'E');
    if (!present)
        return true;
    p++;
    const bool minus = p != e && *p == '-';
    if (p != e && (*p == '+' || *p == '-'))
        p++;
    const char *digits = p;
    p = skip_digits(p, e);
    if (p == digits)
        return false;
    x = exponent_value(digits, p, minus);
    return true;
}

// Whether a whole number fits 32 and 64 bits, its sign counted.
__attribute__((always_inline)) inline void note_range(const mantissa &m, number_shape &s) {
    const int64_t significant = m.int_end - m.int_first;
    s.fits_int64 = s.fits_int32 = significant <= 9;
    if (significant > 9 && significant <= 19) {
        uint64_t value = 0;
        for (const char *q = m.int_first; q != m.int_end; q++)
            value = value * 10 + (uint64_t)(*q - '0');
        s.fits_int64 = value <= (uint64_t)INT64_MAX + (m.negative ? 1 : 0);
        s.fits_int32 = value <= (uint64_t)INT32_MAX + (m.negative ? 1 : 0);
    }
}

// The usual forms (-123.45, 0.5, 7) in 32-bit arithmetic: no exponent, a
// short text. False when it is not one of them.
bool plain_shape(const char *b, const char *e, number_shape &s) {
    if (e - b > 40)
        return false;
    const mantissa m = split_mantissa(b, e);
    if (m.frac_end != e || (m.int_begin == m.int_end && m.frac_begin == m.frac_end))
        return false;
    const int32_t int_len = (int32_t)(m.int_end - m.int_begin),
                  fraction = (int32_t)(m.frac_end - m.frac_begin);
    const int32_t first = m.int_first != m.int_end
                              ? (int32_t)(m.int_first - m.int_begin)
                              : int_len + (int32_t)(m.frac_first - m.frac_begin);
    const bool zero = first >= int_len + fraction;
    s.places = fraction;
    s.figures = zero ? 1 : int_len + fraction - first;
    s.magnitude = zero ? 0 : int_len - 1 - first;
    s.integer_form = !m.point;
    s.exponent_form = false;
    s.leading_zero = int_len > 1 && *m.int_begin == '0';
    if (m.point)
        s.fits_int64 = s.fits_int32 = false;
    else
        note_range(m, s);
    return true;
}

} // namespace

bool read_shape(const char *b, const char *e, number_shape &s) {
    if (plain_shape(b, e, s))
        return true;
    s = number_shape();
    const mantissa m = split_mantissa(b, e);
    const char *int_begin = m.int_begin, *int_first = m.int_first, *int_end = m.int_end;
    const char *frac_begin = m.frac_begin, *frac_first = m.frac_first, *frac_end = m.frac_end;
    const bool point = m.point;
    if (int_begin == int_end && frac_begin == frac_end)
        return false;
    const char *p = frac_end;
    int64_t written_exponent;
    if (!read_exponent(p, e, written_exponent, s.exponent_form) || p != e)
        return false;
    s.integer_form = !point && !s.exponent_form;
    const int64_t int_len = int_end - int_begin, fraction = frac_end - frac_begin;
    s.leading_zero = int_len > 1 && *int_begin == '0';
    s.places = std::max<int64_t>(0, fraction - written_exponent);
    // The first nonzero digit, counted over the digits ahead of and after
    // the point as one string.
    const int64_t first =
        int_first != int_end ? int_first - int_begin : int_len + (frac_first - frac_begin);
    if (first < int_len + fraction) {
        s.figures = int_len + fraction - first;
        s.magnitude = written_exponent + int_len - 1 - first;
    }
    if (s.integer_form)
        note_range(m, s);
    return true;
}

namespace {

bool digit_at(const char *p) {
    return (unsigned char)(*p - '0') < 10;
}

} // namespace

bool field_shape(const char *f, size_t size, number_shape &s) {
    const char *p = f + (*f == '-' || *f == '+');
    const char *int_begin = p;
    while (*p == '0')
        p++;
    const char *int_first = p;
    while (digit_at(p))
        p++;
    const char *int_end = p;
    int32_t fraction = 0, frac_zeros = 0;
    const bool point = *p == '.';
    if (point) {
        const char *frac_begin = ++p;
        if (int_first == int_end)
            while (*p == '0')
                p++;
        frac_zeros = (int32_t)(p - frac_begin);
        while (digit_at(p))
            p++;
        fraction = (int32_t)(p - frac_begin);
    }
    // Exponents, stray bytes and long texts take the general path.
    if (p != f + size || size > 40 || (int_begin == int_end && fraction == 0))
        return read_shape(f, f + size, s);
    const int32_t int_len = (int32_t)(int_end - int_begin);
    const int32_t first =
        int_first != int_end ? (int32_t)(int_first - int_begin) : int_len + frac_zeros;
    const bool zero = first >= int_len + fraction;
    s.places = fraction;
    s.figures = zero ? 1 : int_len + fraction - first;
    s.magnitude = zero ? 0 : int_len - 1 - first;
    s.integer_form = !point;
    s.exponent_form = false;
    s.leading_zero = int_len > 1 && *int_begin == '0';
    if (point) {
        s.fits_int64 = s.fits_int32 = false;
    } else {
        mantissa m{};
        m.negative = *f == '-';
        m.int_first = int_first;
        m.int_end = int_end;
        note_range(m, s);
    }
    return true;
}

namespace {

const double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A plain decimal with at most 19 significant digits as w x 10^k, when w
// and 10^k are both doubles exactly: one correctly rounded SSE operation
// then gives the nearest double (the x87 unit would round twice). False
// leaves the text to from_chars. (`used` keeps GCC from giving it a
// register convention its callers cannot follow.)
template <class T> T digits_value(T w, const char *p, const char *e) {
    for (; p != e; p++)
        w = w * 10 + (T)(*p - '0');
    return w;
}

__attribute__((target("sse2,fpmath=sse"), used)) bool quick_double(const char *p, const char *e,
                                                                   double &v) {
    const mantissa mt = split_mantissa(p, e);
    const bool negative = mt.negative;
    const char *int_first = mt.int_first, *int_end = mt.int_end;
    const char *frac_first = mt.frac_first, *frac_end = mt.frac_end;
    if (mt.int_begin == int_end && mt.frac_begin == frac_end)
        return false;
    p = frac_end;
    int64_t k;
    bool exponent;
    if (!read_exponent(p, e, k, exponent) || p != e)
        return false;
    k -= frac_end - mt.frac_begin;
    // The significant digits: from the first nonzero one on, both sides of
    // the point.
    const int64_t count = (int_end - int_first) + (frac_end - frac_first);
    if (count == 0) {
        v = 0;
        return true;
    }
    if (count > 19 || k < -22 || k > 22)
        return false;
    uint64_t w;
    if (count <= 9)
        w = digits_value(digits_value<uint32_t>(0, int_first, int_end), frac_first, frac_end);
    else
        w = digits_value(digits_value<uint64_t>(0, int_first, int_end), frac_first, frac_end);
    if (w > (uint64_t)1 << 53)
        return false;
    const double m = (double)(int64_t)w;
    v = k < 0 ? m / exact_powers[-k] : m * exact_powers[k];
    if (negative)
        v = -v;
    return true;
}

} // namespace

bool read_double(const char *b, const char *e, double &v) {
    if (quick_double(b, e, v))
        return true;
    if (b != e && *b == '+')
        b++;
    v = 0; // from_chars leaves it as it was when out of range
    auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (v == 0)
        v = 0;
    return r.ec == std::errc() && r.ptr == e;
}

namespace {

// Four digits at once in one little-endian word: each byte less '0', then
// pairs of bytes, then the two pairs.
uint32_t four_digits(const char *p) {
    uint32_t x;
    memcpy(&x, p, 4);
    x -= 0x30303030u;
    x = x * 10 + (x >> 8);
    return (x & 0xFF) * 100 + ((x >> 16) & 0xFF);
}

// Up to nine digits, which 32 bits hold.
inline __attribute__((always_inline)) uint32_t digit_chunk(const char *p, size_t n) {
    uint32_t w = 0;
    for (; n >= 4; n -= 4, p += 4)
        w = w * 10000 + four_digits(p);
    for (; n > 0; n--, p++)
        w = w * 10 + (uint32_t)(*p - '0');
    return w;
}

// A whole number the survey saw fit 64 bits: 19 digits at most, read in
// chunks of nine, so 64 bits only ever multiply by 10^9.
inline __attribute__((always_inline)) int64_t whole_number(const char *p, size_t size) {
    const bool negative = *p == '-';
    const size_t sign = *p == '-' || *p == '+';
    p += sign;
    size_t n = size - sign;
    uint64_t v;
    if (n <= 9) {
        v = digit_chunk(p, n);
    } else {
        const size_t head = n - 9 > 9 ? n - 18 : n - 9;
        v = digit_chunk(p, head);
        p += head;
        n -= head;
        for (; n > 0; n -= 9, p += 9)
            v = v * 1000000000u + digit_chunk(p, 9);
    }
    return negative ? (int64_t)(0 - v) : (int64_t)v;
}

} // namespace

__attribute__((target("sse2,fpmath=sse"))) void read_field(char type, const char *text, size_t size,
                                                           uint64_t &bits) {
    if (type == 'i') {
        const int32_t i = (int32_t)whole_number(text, size);
        memcpy(&bits, &i, 4);
    } else if (type == 'L') {
        const int64_t i = whole_number(text, size);
        memcpy(&bits, &i, 8);
    } else {
        double x;
        const char *end;
        if (!short_double(text, x, end))
            read_double(text, text + size, x);
        memcpy(&bits, &x, 8);
    }
}

size_t read_field_after(char type, const char *text, const char *stop, uint64_t &bits) {
    const size_t size = (size_t)(stop - text) + strlen(stop);
    read_field(type, text, size, bits);
    return size;
}

LH_NUMBERS size_t read_field_at(char type, const char *text, uint64_t &bits) {
    return read_usual_field(type, text, bits);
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
    if (low < 0 || high > count) {
        spoilt_ = true;
        return false;
    }
    // Mostly a term falls where the cells have room already.
    const int32_t lo = (int32_t)low, hi = (int32_t)high;
    if (lo >= first_ && hi <= first_ + (int32_t)cells_.size()) {
        low_ = std::min(low_, lo);
        high_ = std::max(high_, hi);
    } else {
        reach(lo, hi);
    }
    int32_t *cell = cells_.data() + (lo - first_);
    const char *digit = d.digits.data() + d.digits.size();
    if (d.negative)
        for (; digit != d.digits.data(); cell++)
            *cell -= *--digit - '0';
    else
        for (; digit != d.digits.data(); cell++)
            *cell += *--digit - '0';
    settled_ = false;
    if (++terms_ == settle_every)
        carry_in_place();
    return true;
}

// Each cell becomes a digit from -9 to 9 of the sign of what it held, the
// rest carried up, rounded toward zero so that the carry out of the top
// ends; the value stays. The top carry may need cells past the span, even
// past the highest power.
void decimal_sum::carry_in_place() {
    terms_ = 0;
    if (high_ + 8 > first_ + (int32_t)cells_.size())
        reach(low_, high_ + 8);
    int32_t *const cell = cells_.data() - first_;
    int32_t carry = 0, i = low_;
    for (; i < high_ || carry != 0; i++) {
        const int32_t t = cell[i] + carry;
        carry = t / 10;
        cell[i] = t - 10 * carry;
    }
    high_ = std::max(high_, i);
}

// Widens the span to take [low, high) where the cells lack the room. They
// move into twice as many, so a span grown a power at a time is moved a
// logarithmic number of times.
void decimal_sum::reach(int32_t low, int32_t high) {
    const int32_t size = (int32_t)cells_.size();
    if (low_ >= high_) {
        // Every cell is zero: the room may sit anywhere.
        if (size < high - low)
            cells_.assign((size_t)std::max(2 * (high - low), 32), 0);
        first_ = low - ((int32_t)cells_.size() - (high - low)) / 2;
        low_ = low;
        high_ = high;
        return;
    }
    low = std::min(low, low_);
    high = std::max(high, high_);
    std::vector<int32_t> wider((size_t)std::max(2 * size, 2 * (high - low)), 0);
    const int32_t first = low - ((int32_t)wider.size() - (high - low)) / 2;
    std::copy(cells_.begin() + (low_ - first_), cells_.begin() + (high_ - first_),
              wider.begin() + (low_ - first));
    cells_.swap(wider);
    first_ = first;
    low_ = low;
    high_ = high;
}

void decimal_sum::clear() {
    if (low_ < high_)
        std::fill(cells_.begin() + (low_ - first_), cells_.begin() + (high_ - first_), 0);
    low_ = count;
    high_ = 0;
    terms_ = 0;
    spoilt_ = false;
    settled_ = true;
    significand_ = 0;
    power_ = 0;
    negative_ = false;
}

namespace {

// t as a digit 0 to 9 and what it carries on (rounded down, so that a
// negative t leaves a digit too).
template <class T> T carry_digit(T t, char &digit) {
    T q = t / 10, r = t % 10;
    if (r < 0) {
        r += 10;
        q--;
    }
    digit = (char)r;
    return q;
}

// Carries cells, negated or not, into digits 0 to 9 from the lowest;
// returns what is carried out of the top. Cells and carries stay within 32
// bits, where dividing by ten is a multiplication; on i386 a 64-bit
// division is a library call.
int32_t carry_cells(const int32_t *cells, int32_t n, bool negate, char *digits) {
    int32_t carry = 0;
    if (negate)
        for (int32_t i = 0; i < n; i++)
            carry = carry_digit<int32_t>(carry - cells[i], digits[i]);
    else
        for (int32_t i = 0; i < n; i++)
            carry = carry_digit<int32_t>(cells[i] + carry, digits[i]);
    return carry;
}

// The same with the carry out of the top as digits past the span, `digits`
// holding n + 20 at least; the count written, negative when the sum is.
int32_t carry_all(const int32_t *cells, int32_t n, char *digits, bool &negative) {
    int32_t carry = carry_cells(cells, n, false, digits);
    negative = carry < 0;
    if (negative)
        carry = carry_cells(cells, n, true, digits);
    int32_t count = n;
    while (carry != 0)
        carry = carry_digit<int32_t>(carry, digits[count++]);
    return count;
}

} // namespace

// The sum's digits 0 to 9, lowest first from power lowest + low_, and its
// sign: a negative sum is carried as the magnitude of its negation. What
// the top cell carries on becomes digits past the span, so no total of
// terms in range loses a digit.
bool decimal_sum::digits_of(std::string &digits) const {
    digits.clear();
    if (low_ >= high_)
        return false;
    digits.resize((size_t)(high_ - low_) + 20);
    bool negative;
    digits.resize(
        (size_t)carry_all(cells_.data() + (low_ - first_), high_ - low_, &digits[0], negative));
    return negative;
}

void decimal_sum::settle() const {
    if (settled_)
        return;
    settled_ = true;
    std::string digits;
    negative_ = digits_of(digits);
    significand_ = 0;
    power_ = 0;
    const size_t top = digits.find_last_not_of('\0');
    if (top == std::string::npos)
        return;
    char lead[20];
    size_t n = 0;
    for (size_t i = top + 1; i-- > 0 && n < sizeof lead;)
        lead[n++] = (char)('0' + digits[i]);
    significand_ = leading_value(lead, n);
    power_ = (int64_t)top + low_ + lowest;
}

decimal decimal_sum::total() const {
    decimal d;
    std::string digits;
    d.negative = digits_of(digits);
    const size_t low = digits.find_first_not_of('\0');
    if (low == std::string::npos) {
        d.negative = false;
        return d;
    }
    const size_t high = digits.find_last_not_of('\0');
    d.digits.resize(high - low + 1);
    for (size_t i = 0; i <= high - low; i++)
        d.digits[i] = (char)('0' + digits[high - i]);
    d.exponent = (int64_t)low + low_ + lowest;
    return d;
}

// Digits are carried in place, lowest first, then turned over and moved to
// the front as characters: no string made, no digit looked at twice more.
size_t decimal_sum::total_digits(std::string &digits, int64_t &exponent, bool &negative) const {
    negative = false;
    exponent = 0;
    if (low_ >= high_)
        return 0;
    const size_t room = (size_t)(high_ - low_) + 20;
    if (digits.size() < room)
        digits.resize(room);
    char *const d = &digits[0];
    int32_t top = carry_all(cells_.data() + (low_ - first_), high_ - low_, d, negative);
    int32_t low = 0;
    while (low < top && d[low] == 0)
        low++;
    if (low == top) {
        negative = false;
        return 0;
    }
    while (d[top - 1] == 0)
        top--;
    const int32_t count = top - low;
    std::reverse(d + low, d + top);
    for (int32_t i = 0; i < count; i++)
        d[i] = (char)('0' + d[low + i]);
    exponent = (int64_t)low + low_ + lowest;
    return (size_t)count;
}

bool decimal_sum::is_zero() const {
    settle();
    return significand_ == 0;
}

double decimal_sum::ratio(const decimal &x) const {
    settle();
    if (x.digits.empty())
        return 0;
    double r = leading_value(x.digits.data(), x.digits.size()) / significand_;
    r = scale10(r, x.magnitude() - power_);
    return x.negative != negative_ ? -r : r;
}

} // namespace lh
