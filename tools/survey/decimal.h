// Exact decimal values of number texts. listing-host checks that every
// number prints as the value it has in the table by comparing these, and the
// reference host totals a column in them, so no total overflows a double or
// loses a digit to cancellation.
#ifndef LUMZPRLS_TOOLS_SURVEY_DECIMAL_H
#define LUMZPRLS_TOOLS_SURVEY_DECIMAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lh {

// A plain number as written. Its value is `digits` x 10^`exponent`, negated
// when `negative`; zero has no digits.
struct decimal {
    bool negative = false;
    std::string digits; // significant digits, no leading or trailing zero
    int64_t exponent = 0;
    int64_t places = 0;         // decimal places as written, trailing zeros counted
    int64_t figures = 1;        // digits from the first nonzero one to the last written
    bool integer_form = false;  // digits alone: no point, no exponent
    bool exponent_form = false; // an e or E part
    bool leading_zero = false;  // a 0 before another digit ahead of the point (01234)

    // Power of ten of the first significant digit (0 for zero).
    int64_t magnitude() const { return digits.empty() ? 0 : exponent + (int64_t)digits.size() - 1; }
};

// Reads a plain decimal number: an optional sign, digits with an optional
// point (at least one digit), then an optional exponent: e or E, an optional
// sign and digits. Anything else (spaces, inf, nan, hex, 1,5) is not one.
bool read_decimal(const char *b, const char *e, decimal &d);
inline bool read_decimal(const std::string &s, decimal &d) {
    return read_decimal(s.data(), s.data() + s.size(), d);
}

// What a column's survey needs of a number text, read as read_decimal
// reads it but without keeping its digits.
struct number_shape {
    int64_t places = 0, figures = 1, magnitude = 0; // as in decimal
    bool integer_form = false, exponent_form = false, leading_zero = false;
    bool fits_int64 = false, fits_int32 = false; // integer_form only: the value's range
};
// True exactly when read_decimal would be.
bool read_shape(const char *b, const char *e, number_shape &s);
// The same for a field that ends at a NUL, as the CSV reader leaves them:
// the usual forms in one pass with no bounds to check.
bool field_shape(const char *f, size_t size, number_shape &s);

// The double nearest a number text: an optional sign, then what from_chars
// reads (plain decimals quickly, anything else through it). False when no
// double is near enough or text is left over. Zero has no sign.
bool read_double(const char *b, const char *e, double &v);

// A field of a numeric column as the module takes it, in `bits`: 'i' a
// 32-bit and 'L' a 64-bit whole number (the survey saw that it fits), any
// other type the nearest double. The field ends at a NUL.
void read_field(char type, const char *text, size_t size, uint64_t &bits);
// The same for a field whose size is not yet known: returns it, found on
// the way for the usual forms (-123, 4111.98).
size_t read_field_at(char type, const char *text, uint64_t &bits);

// read_field_at inlined where the capture reads a row, which is built as
// these are: for SSE, so that a double is rounded once.
#define LH_NUMBERS __attribute__((target("sse2,fpmath=sse")))

// The rest of read_field_at, for a field its usual forms do not read:
// their digits stopped at `stop`.
size_t read_field_after(char type, const char *text, const char *stop, uint64_t &bits);

// Whether a number opens with a sign, 1 or 0: one look in a table, on the
// path of every number the survey and the capture read.
struct sign_table {
    unsigned char width[256];
};
constexpr sign_table make_sign_table() {
    sign_table t{};
    t.width[(unsigned char)'+'] = t.width[(unsigned char)'-'] = 1;
    return t;
}
inline constexpr sign_table signs = make_sign_table();
inline size_t sign_width(const char *text) {
    return signs.width[(unsigned char)*text];
}

inline bool digit_byte(char c) {
    return (unsigned char)(c - '0') < 10;
}

// A plain decimal of at most nine digits (1234.56, -0.5, 7), as read_double
// reads it: the digits, then one correctly rounded division by an exact
// power of ten; `end` at its NUL. False for any other text, `end` where
// its digits stop.
LH_NUMBERS __attribute__((always_inline)) inline bool short_double(const char *text, double &v,
                                                                   const char *&end) {
    static constexpr double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const char *p = text + sign_width(text);
    const char *digits = p;
    uint32_t w = 0;
    for (; digit_byte(*p); p++)
        w = w * 10 + (uint32_t)(*p - '0');
    int32_t count = (int32_t)(p - digits), places = 0;
    if (*p == '.') {
        const char *fraction = ++p;
        for (; digit_byte(*p); p++)
            w = w * 10 + (uint32_t)(*p - '0');
        places = (int32_t)(p - fraction);
        count += places;
    }
    end = p;
    if (*p != '\0' || count == 0 || count > 9)
        return false;
    if (w == 0) { // zero has no sign
        v = 0;
        return true;
    }
    const double m = (double)(int32_t)w;
    v = places ? m / powers[places] : m;
    if (*text == '-')
        v = -v;
    return true;
}

// A whole number of at most nine digits, read up to its NUL; false, with
// `end` where the digits stop, for any other text.
__attribute__((always_inline)) inline bool short_whole(const char *text, int32_t &i,
                                                       const char *&end) {
    const char *p = text + sign_width(text);
    const char *digits = p;
    uint32_t w = 0;
    for (; digit_byte(*p); p++)
        w = w * 10 + (uint32_t)(*p - '0');
    end = p;
    if (*p != '\0' || p - digits > 9)
        return false;
    i = *text == '-' ? (int32_t)(0 - w) : (int32_t)w;
    return true;
}

LH_NUMBERS __attribute__((always_inline)) inline size_t
read_usual_field(char type, const char *text, uint64_t &bits) {
    const char *end = text;
    if (type == 'i') {
        int32_t i;
        if (short_whole(text, i, end)) {
            memcpy(&bits, &i, 4);
            return (size_t)(end - text);
        }
    } else if (type != 'L') {
        double x;
        if (short_double(text, x, end)) {
            memcpy(&bits, &x, 8);
            return (size_t)(end - text);
        }
    }
    return read_field_after(type, text, end, bits);
}

// Equal values; the sign of zero counts for nothing.
bool same_value(const decimal &a, const decimal &b);

// An exact running sum of decimals whose terms lie from 10^-1100 to 10^340:
// every double and 64-bit integer, and the total of billions of them, fit.
// It keeps a cell for each power of ten only over the span its terms have
// touched (every cell outside that span is zero), so that adding, settling
// and totalling cost what the sum holds, not the range it could hold. The
// cells are carried into digits every settle_every terms, so each stays
// within 32 bits, and so do the carries made of them.
class decimal_sum {
  public:
    // The powers of ten a term's digits may take.
    static constexpr int64_t lowest_power = -1100, highest_power = 340;
    // False when `d` has digits outside the range; the sum is then unusable.
    bool add(const decimal &d);
    bool usable() const { return !spoilt_; }
    bool is_zero() const;
    // x divided by the sum, rounded to a double: +-inf when that is too
    // large for one. Only for a usable, nonzero sum.
    double ratio(const decimal &x) const;
    // The sum itself, exactly (zero has no digits). Only for a usable sum.
    decimal total() const;
    // The same digits as total()'s, without making a decimal: written over
    // `digits` (its room kept, its size perhaps more than the count
    // returned), with the power of ten of the last digit and the sign.
    size_t total_digits(std::string &digits, int64_t &exponent, bool &negative) const;
    // Zero and usable again, as a new sum, keeping the cells' room.
    void clear();

  private:
    static constexpr int64_t lowest = lowest_power, count = highest_power - lowest_power + 1;
    // Terms between carries: a cell then holds at most 9 more than this
    // many times 9, and ten times that fits 32 bits.
    static constexpr int32_t settle_every = 1 << 16;
    void reach(int32_t low, int32_t high);
    void carry_in_place();
    bool digits_of(std::string &digits) const;
    void settle() const;
    // cells_[i] is the weight of power lowest + first_ + i; the span touched
    // is [low_, high_) in powers less `lowest`, none while low_ >= high_.
    std::vector<int32_t> cells_;
    int32_t first_ = 0, low_ = count, high_ = 0;
    int32_t terms_ = 0; // since the cells were last carried
    bool spoilt_ = false;
    // The settled sum: significand in [1, 10), its power of ten and sign.
    mutable bool settled_ = true;
    mutable double significand_ = 0;
    mutable int64_t power_ = 0;
    mutable bool negative_ = false;
};

} // namespace lh

#endif
