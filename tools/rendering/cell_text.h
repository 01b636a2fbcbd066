// Cells written where they go, for the formats that write a row's cells one
// after another (HTML, Markdown): a number by the quick paths, a text as its
// own bytes once a word-at-a-time test finds nothing the format escapes.
// What these cannot write the caller makes the careful way, with
// append_cell_text and the format's escape, so both ways give one text.
#ifndef LUMZPRLS_TOOLS_RENDERING_CELL_TEXT_H
#define LUMZPRLS_TOOLS_RENDERING_CELL_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rendering/number_text.h"
#include "rendering/render.h"

namespace lh {

// The most a number's text takes (fixed_chars's buffer).
constexpr size_t number_room = 48;

// A high bit in each byte of x from lo to hi, for words whose bytes are all
// below 0x80: neither sum then carries out of its byte, so the test is
// exact byte by byte.
constexpr uint32_t bytes_between(uint32_t x, uint32_t lo, uint32_t hi) {
    return (x + (0x80 - lo) * 0x01010101u) & ~(x + (0x7F - hi) * 0x01010101u) & 0x80808080u;
}
// A high bit in each byte at or above 0x80.
constexpr uint32_t high_bytes(uint32_t x) {
    return x & 0x80808080u;
}

// True when Marks finds nothing in the n bytes at p: whole words, the last
// overlapping the one before, and for fewer than four bytes one word made
// of them ('A' marks nothing in any format).
template <uint32_t (*Marks)(uint32_t)> inline bool none_marked(const char *p, size_t n) {
    uint32_t x;
    if (n < 4) {
        if (n == 0)
            return true;
        const unsigned char *u = (const unsigned char *)p;
        x = u[0] | (uint32_t)u[n / 2] << 8 | (uint32_t)u[n - 1] << 16 | 0x41000000u;
        return !Marks(x);
    }
    uint32_t found = 0;
    for (size_t i = 0; i + 4 < n; i += 4) {
        memcpy(&x, p + i, 4);
        found |= Marks(x);
    }
    memcpy(&x, p + n - 4, 4);
    return !(found | Marks(x));
}

// n bytes to `to`: most cells are short, so two overlapping moves.
inline char *put_bytes(char *to, const char *from, size_t n) {
    if (n >= 8 && n <= 16) {
        memcpy(to, from, 8);
        memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        memcpy(to, from, 4);
        memcpy(to + n - 4, from + n - 4, 4);
    } else if (n < 4) {
        for (size_t i = 0; i < n; i++)
            to[i] = from[i];
    } else {
        memcpy(to, from, n);
    }
    return to + n;
}

// The text of a value that is not text, at `at` (number_room bytes), as
// append_cell_text makes it; null when only the library can show it. A
// written number of a column whose numbers all show as written
// (`as_shown`) is its own bytes.
inline char *put_number(char *at, const value &x, char format, int decimals, bool as_shown) {
    size_t n;
    if (x.kind == value::written && as_shown) {
        for (n = 0; n < number_room && x.bytes[n] != '\0';)
            n++;
        if (n < number_room)
            return put_bytes(at, x.bytes, n);
    }
    switch (x.kind) {
    case value::integer:
        if (x.i >= INT32_MIN && x.i <= INT32_MAX) { // no 64-bit division
            const int32_t i = (int32_t)x.i;
            const uint32_t magnitude = i < 0 ? 0u - (uint32_t)i : (uint32_t)i;
            n = digit_count32(magnitude) + (i < 0);
            put_digits(at + n, magnitude, 1);
            if (i < 0)
                at[0] = '-';
            return at + n;
        }
        return at + integer_chars(at, x.i);
    case value::real:
        n = format == 'f' ? fixed_chars(at, x.f, decimals) : 0;
        return n > 0 ? at + n : nullptr;
    case value::written:
        return at + written_chars(at, x.bytes, decimals);
    case value::share:
        n = share_chars(at, x.f);
        return n > 0 ? at + n : nullptr;
    case value::blank:
        return at;
    default: // missing
        *at = '-';
        return at + 1;
    }
}

} // namespace lh

#endif
