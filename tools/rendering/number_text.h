// Numbers as a listing shows them: whole numbers, reals in a column's
// format, shares as percentages. The quick paths write into a caller's
// buffer and fall back on the library wherever only it can round exactly.
#ifndef LUMZPRLS_TOOLS_RENDERING_NUMBER_TEXT_H
#define LUMZPRLS_TOOLS_RENDERING_NUMBER_TEXT_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace lh {

// The shortest text that reads back as v (a double), or an integer's digits.
template <class T> std::string number_text(T v) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// How a real prints in a column of `format` 'f' (`decimals` places), 'e'
// (scientific, `decimals` digits after the point) or 'g' (the shortest text
// that reads back as the same double). real_width is its length, found
// without making it where it can be.
std::string real_text(double v, char format, int decimals);
size_t real_width(double v, char format, int decimals);

// Fixed-point text of v with `decimals` places in `buf` (at least 48 bytes)
// by the quick path; 0 when only the library can tell.
size_t fixed_chars(char *buf, double v, int decimals);

// The quick whole-number paths, inline: every cell of a number column
// takes them.
inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of n, at least `least` of them, to end at `end`;
// returns where they start. 64-bit division is a library call on i386, so
// it runs at most twice, and the rest in 32 bits, two digits a step.
inline char *put_digits(char *end, uint64_t n, int least) {
    char *p = end;
    while (n > 0xFFFFFFFFu) {
        const uint64_t high = n / 1000000000u;
        uint32_t low = (uint32_t)(n - high * 1000000000u);
        for (int k = 0; k < 9; k++, low /= 10)
            *--p = (char)('0' + low % 10);
        n = high;
    }
    uint32_t m = (uint32_t)n;
    for (; m >= 100; m /= 100) {
        p -= 2;
        memcpy(p, digit_pairs + 2 * (m % 100), 2);
    }
    if (m >= 10) {
        p -= 2;
        memcpy(p, digit_pairs + 2 * m, 2);
    } else if (m > 0) {
        *--p = (char)('0' + m);
    }
    while (end - p < least)
        *--p = '0';
    return p;
}

// An integer's text in `buf` (24 bytes); returns its length.
inline size_t integer_chars(char *buf, int64_t v) {
    char digits[24];
    char *end = digits + sizeof digits;
    char *p = put_digits(end, v < 0 ? 0 - (uint64_t)v : (uint64_t)v, 1);
    if (v < 0)
        *--p = '-';
    const size_t n = (size_t)(end - p);
    memcpy(buf, p, n);
    return n;
}

// Decimal digits of n.
inline size_t digit_count(uint64_t n) {
    size_t k = 1;
    for (; n >= 10000; n /= 10000)
        k += 4;
    return k + (n >= 10) + (n >= 100) + (n >= 1000);
}
// The same for 32 bits, with no division: a width measured for every
// whole number of a table.
inline size_t digit_count32(uint32_t n) {
    return n < 10           ? 1
           : n < 100        ? 2
           : n < 1000       ? 3
           : n < 10000      ? 4
           : n < 100000     ? 5
           : n < 1000000    ? 6
           : n < 10000000   ? 7
           : n < 100000000  ? 8
           : n < 1000000000 ? 9
                            : 10;
}

// Numbers as the table wrote them, [-+]digits[.digits], in an 'f' column of
// `decimals` places (or a whole-number column, 0): the survey chose the
// places so that each value's double shows as the value written, so the
// digits alone give its text, the sign kept, a '+' and leading zeros
// dropped, the places filled in.
inline bool is_digit(char c) {
    return (unsigned char)(c - '0') < 10;
}
// The most columns a written real is kept for: it fits every number buffer.
constexpr size_t widest_written = 40;
// No digit but zeros from `p` to `end`.
inline bool only_zeros(const char *p, const char *end) {
    for (; p < end; p++)
        if (*p >= '1' && *p <= '9')
            return false;
    return true;
}
// The columns the `size` bytes at `text`, a NUL after them, show in; 0 for
// any other shape (an exponent, more places than the column's, a negative
// zero, which the reader may read as either zero), which only its double
// shows. Each run of digits stops at the NUL.
inline size_t written_width(const char *text, size_t size, int decimals) {
    const bool negative = *text == '-';
    const char *p = text + (negative || *text == '+');
    while (*p == '0' && is_digit(p[1]))
        p++;
    const char *const whole = p;
    while (is_digit(*p))
        p++;
    const size_t whole_digits = (size_t)(p - whole);
    const char *const point = p;
    if (*p == '.')
        for (p++; is_digit(*p);)
            p++;
    const size_t places = p == point ? 0 : (size_t)(p - point) - 1;
    if (p != text + size || whole_digits + places == 0 || places > (size_t)decimals ||
        (negative && only_zeros(whole, p)))
        return 0;
    const size_t width = negative + (whole_digits > 0 ? whole_digits : 1) +
                         (decimals > 0 ? 1 + (size_t)decimals : 0);
    return width <= widest_written ? width : 0;
}
// The text of a NUL-terminated written real that written_width measured,
// in `buf` (widest_written bytes); returns its length.
inline size_t written_chars(char *buf, const char *text, int decimals) {
    char *o = buf;
    const char *p = text;
    if (*p == '-')
        *o++ = '-';
    p += *p == '-' || *p == '+';
    while (*p == '0' && is_digit(p[1]))
        p++;
    if (!is_digit(*p)) // ".5"
        *o++ = '0';
    while (is_digit(*p))
        *o++ = *p++;
    if (decimals > 0) {
        *o++ = '.';
        int k = 0;
        if (*p == '.')
            for (p++; is_digit(*p); k++)
                *o++ = *p++;
        for (; k < decimals; k++)
            *o++ = '0';
    }
    return (size_t)(o - buf);
}

// A share as a percentage: two places while a double's digits cover them
// (below 10^13 %), beyond that in scientific form; "-" for no number.
std::string share_text(double fraction);
// The same in `buf` (48 bytes) by the quick path; 0 when it has none.
size_t share_chars(char *buf, double fraction);

} // namespace lh

#endif
