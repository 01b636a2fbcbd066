#include "rendering/terminal_text.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

namespace lh {
namespace {

struct width_range {
    uint32_t first, last;
    uint8_t width;
};
#include "width_table.h"

// The code point of the UTF-8 sequence at p, and its length in `len`; -1 for
// a byte that starts no valid sequence (overlong forms, surrogates and
// values past U+10FFFF are not valid).
int32_t decode(const unsigned char *p, size_t n, size_t &len) {
    const unsigned char b = p[0];
    len = 1;
    if (b < 0x80)
        return b;
    int extra;
    uint32_t cp, least;
    if (b >= 0xC2 && b <= 0xDF)
        extra = 1, cp = b & 0x1F, least = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
        extra = 2, cp = b & 0x0F, least = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
        extra = 3, cp = b & 0x07, least = 0x10000;
    else
        return -1;
    if ((size_t)extra >= n)
        return -1;
    for (int k = 1; k <= extra; k++) {
        if ((p[k] & 0xC0) != 0x80)
            return -1;
        cp = cp << 6 | (p[k] & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    len = (size_t)extra + 1;
    return (int32_t)cp;
}

const char hex_digits[] = "0123456789abcdef";

// What one code point or stray byte becomes: its escape, or nothing when it
// is shown as it is. Returns the escape's length.
size_t escape(int32_t cp, unsigned char byte, char out[8]) {
    if (cp < 0 || cp < 0x20 || cp == 0x7F) {
        const unsigned b = cp < 0 ? byte : (unsigned)cp;
        out[0] = '\\', out[1] = 'x', out[2] = hex_digits[b >> 4], out[3] = hex_digits[b & 15];
        return 4;
    }
    if (cp >= 0x80 && cp <= 0x9F) {
        out[0] = '\\', out[1] = 'u', out[2] = '0', out[3] = '0';
        out[4] = hex_digits[cp >> 4], out[5] = hex_digits[cp & 15];
        return 6;
    }
    if (cp == '\\') {
        out[0] = out[1] = '\\';
        return 2;
    }
    return 0;
}

// Bytes shown as they are, a column each: printable ASCII but the backslash.
struct plain_table {
    bool of[256];
};
constexpr plain_table make_plain() {
    plain_table t{};
    for (int c = 0x20; c < 0x7F; c++)
        t.of[c] = c != '\\';
    return t;
}
constexpr plain_table plain_bytes = make_plain();

bool plain(unsigned char c) {
    return plain_bytes.of[c];
}

// Four bytes at once: a high bit in each byte that is below 0x20, at or above
// 0x7F, or a backslash. Each test is exact as a whole (a borrow or carry only
// starts at a byte that fails it), so the byte order does not matter.
constexpr uint32_t ones = 0x01010101u, highs = 0x80808080u;
uint32_t unplain(uint32_t x) {
    const uint32_t control = (x - 0x20 * ones) & ~x;
    const uint32_t high = (x + ones) | x;
    const uint32_t b = x ^ ('\\' * ones);
    const uint32_t backslash = (b - ones) & ~b;
    return (control | high | backslash) & highs;
}

// The length of the plain run at p, at most n, copied to out when Write: a
// word a step while they last.
template <bool Write> size_t plain_run(char *&out, const unsigned char *p, size_t n) {
    size_t i = 0;
    for (uint32_t x; i + 4 <= n && (memcpy(&x, p + i, 4), !unplain(x)); i += 4)
        if constexpr (Write) {
            memcpy(out, &x, 4);
            out += 4;
        }
    for (; i < n && plain(p[i]); i++)
        if constexpr (Write)
            *out++ = (char)p[i];
    return i;
}

} // namespace

namespace {

// Sixteen bytes a step. Less 0x20, a plain byte is at most 0x5E unsigned, so
// the largest of a text's bytes so less tells its range at the end; the
// backslash, inside that range, is the one byte that its xor with a
// backslash makes 0, so the least of those tells whether one was there.
struct plain_look {
    __m128i highest, least_xor;
};
__attribute__((target("sse2"), always_inline)) inline plain_look no_look() {
    return {_mm_setzero_si128(), _mm_set1_epi8(-1)};
}
__attribute__((target("sse2"), always_inline)) inline void look_at(plain_look &l, __m128i x) {
    l.highest = _mm_max_epu8(l.highest, _mm_sub_epi8(x, _mm_set1_epi8(0x20)));
    l.least_xor = _mm_min_epu8(l.least_xor, _mm_xor_si128(x, _mm_set1_epi8('\\')));
}
__attribute__((target("sse2"), always_inline)) inline void look_at(plain_look &l,
                                                                   const unsigned char *p) {
    look_at(l, _mm_loadu_si128((const __m128i *)p));
}
__attribute__((target("sse2"), always_inline)) inline bool all_plain(const plain_look &l) {
    const __m128i top = _mm_set1_epi8(0x5E);
    const __m128i in_range = _mm_cmpeq_epi8(_mm_max_epu8(l.highest, top), top);
    const __m128i backslash = _mm_cmpeq_epi8(l.least_xor, _mm_setzero_si128());
    return _mm_movemask_epi8(_mm_andnot_si128(backslash, in_range)) == 0xFFFF;
}

// n is 16 or more; the last step overlaps the one before.
__attribute__((target("sse2"))) bool plain_long(const unsigned char *p, size_t n) {
    plain_look l = no_look();
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        look_at(l, p + i);
        look_at(l, p + i + 16);
        look_at(l, p + i + 32);
        look_at(l, p + i + 48);
    }
    for (; i + 16 < n; i += 16)
        look_at(l, p + i);
    look_at(l, p + n - 16);
    return all_plain(l);
}

// 4 to 15 bytes: two loads that overlap where n is short of their sum, and
// lanes they do not fill repeat them.
__attribute__((target("sse2"))) bool plain_short(const unsigned char *p, size_t n) {
    __m128i x;
    if (n >= 8) {
        x = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)p),
                               _mm_loadl_epi64((const __m128i *)(p + n - 8)));
    } else {
        uint32_t a, b;
        memcpy(&a, p, 4);
        memcpy(&b, p + n - 4, 4);
        x = _mm_set_epi32((int)a, (int)b, (int)a, (int)b);
    }
    plain_look l = no_look();
    look_at(l, x);
    return all_plain(l);
}

} // namespace

bool plain_text(const char *text, size_t n) {
    const unsigned char *p = (const unsigned char *)text;
    if (n >= 16)
        return plain_long(p, n);
    if (n >= 4)
        return plain_short(p, n);
    // The first, middle and last bytes are all of them.
    return n == 0 || (plain(p[0]) && plain(p[n / 2]) && plain(p[n - 1]));
}

int code_point_width(uint32_t cp) {
    if (cp < 0x300)
        return 1;
    const width_range *end = width_ranges + sizeof width_ranges / sizeof width_ranges[0];
    const width_range *r = std::upper_bound(
        width_ranges, end, cp, [](uint32_t c, const width_range &w) { return c < w.first; });
    if (r == width_ranges || cp > (r - 1)->last)
        return 1;
    return (r - 1)->width;
}

namespace {

// Counted on the escape's own path, so valid text pays nothing for it.
unsigned long not_utf8_count = 0;

// Text as shown, written at out, or with Write false only measured: one
// walk, so a width is always that of what gets written.
template <bool Write>
__attribute__((always_inline)) inline char *show(char *out, const char *text, size_t n,
                                                 bool keep_breaks, int32_t &width) {
    const unsigned char *p = (const unsigned char *)text;
    int32_t w = 0;
    for (size_t i = 0; i < n;) {
        const size_t run = plain_run<Write>(out, p + i, n - i); // the common case
        i += run;
        w += (int32_t)run;
        if (i == n)
            break;
        size_t len;
        const int32_t cp = decode(p + i, n - i, len);
        char esc[8];
        const size_t e = cp == '\n' && keep_breaks ? 0 : escape(cp, p[i], esc);
        if (e) {
            not_utf8_count += cp < 0;
            if constexpr (Write) {
                memcpy(out, esc, e);
                out += e;
            }
            w += (int32_t)e;
        } else {
            if constexpr (Write) {
                memcpy(out, text + i, len);
                out += len;
            }
            w += cp == '\n' ? 0 : code_point_width((uint32_t)cp);
        }
        i += len;
    }
    width += w;
    return out;
}

} // namespace

char *put_visible(char *out, const char *text, size_t n, bool keep_breaks, int32_t &width) {
    return show<true>(out, text, n, keep_breaks, width);
}

void append_visible(std::string &out, const char *text, size_t n, bool keep_breaks) {
    const size_t old = out.size();
    out.resize(old + 4 * n);
    int32_t width = 0;
    const char *end = put_visible(&out[old], text, n, keep_breaks, width);
    out.resize((size_t)(end - out.data()));
}

std::string visible(const std::string &s, bool keep_breaks) {
    std::string out;
    out.reserve(s.size());
    append_visible(out, s.data(), s.size(), keep_breaks);
    return out;
}

unsigned long not_utf8_shown() {
    return not_utf8_count;
}

size_t piece_length(const char *p, size_t n) {
    size_t len;
    decode((const unsigned char *)p, n, len);
    return len;
}

int32_t raw_width(const char *text, size_t n) {
    if (plain_text(text, n))
        return (int32_t)n;
    int32_t w = 0;
    show<false>(nullptr, text, n, true, w);
    return w;
}

int32_t shown_width(const char *text, size_t n) {
    const unsigned char *p = (const unsigned char *)text;
    int32_t w = 0;
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            w += p[i] != '\n';
            i++;
            continue;
        }
        size_t len;
        const int32_t cp = decode(p + i, n - i, len);
        w += cp < 0 ? 1 : code_point_width((uint32_t)cp);
        i += len;
    }
    return w;
}

} // namespace lh
