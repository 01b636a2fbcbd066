// Numbers as a listing shows them. The quick paths write digits two at a
// time in 32-bit steps and decide a fixed-point rounding themselves only
// where the product's error cannot reach a halfway point.
#include "rendering/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace lh {
namespace {

const double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int most_fast_places = 22; // 10^22 is the largest power a double holds exactly

// |v| to `decimals` places as a whole number, rounded as the library rounds
// the exact binary value, when the product's own rounding (at most 2^-53 of
// it, one SSE operation) cannot reach a halfway point; false otherwise,
// and the library decides. The x87 unit would round twice. (`used` keeps
// GCC from giving it a register convention its callers cannot follow.)
__attribute__((target("sse2,fpmath=sse"), used)) bool scaled(double v, int decimals, uint64_t &n) {
    if (decimals < 0 || decimals > most_fast_places)
        return false;
    const double y = std::fabs(v) * powers_of_ten[decimals];
    if (!(y < 0x1p52)) // too large for the margin below, or not a number
        return false;
    const uint64_t whole = y < 0x1p31 ? (uint64_t)(int32_t)y : (uint64_t)(int64_t)y;
    const double part = y - (double)whole, margin = y * 0x1p-52;
    if (part < 0.5 - margin)
        n = whole;
    else if (part > 0.5 + margin)
        n = whole + 1;
    else
        return false;
    return true;
}

} // namespace

size_t fixed_chars(char *buf, double v, int decimals) {
    uint64_t n;
    if (!scaled(v, decimals, n))
        return 0;
    char digits[40];
    char *end = digits + sizeof digits;
    const char *p = put_digits(end, n, decimals + 1);
    const size_t whole = (size_t)(end - p) - (size_t)decimals;
    char *out = buf;
    if (std::signbit(v)) // as the library shows it: -0.00 keeps its sign
        *out++ = '-';
    memcpy(out, p, whole);
    out += whole;
    if (decimals > 0) {
        *out++ = '.';
        memcpy(out, p + whole, (size_t)decimals);
        out += decimals;
    }
    return (size_t)(out - buf);
}

namespace {

std::string fixed_text(double v, int decimals) {
    char buf[48];
    if (const size_t n = fixed_chars(buf, v, decimals))
        return std::string(buf, n);
    // Room for the 309 digits ahead of the point of the largest double.
    std::string s(330 + (size_t)std::max(0, decimals), '\0');
    auto r = std::to_chars(&s[0], &s[0] + s.size(), v, std::chars_format::fixed, decimals);
    s.resize(r.ec == std::errc() ? (size_t)(r.ptr - s.data()) : 0);
    return s;
}

size_t fixed_width(double v, int decimals) {
    uint64_t n;
    if (!scaled(v, decimals, n))
        return fixed_text(v, decimals).size();
    return (std::signbit(v) ? 1 : 0) + std::max(digit_count(n), (size_t)decimals + 1) +
           (decimals > 0 ? 1 : 0);
}

} // namespace

std::string share_text(double fraction) {
    const double percent = fraction * 100.0;
    if (!std::isfinite(percent))
        return "-";
    if (std::fabs(percent) < 1e13)
        return fixed_text(percent, 2) + "%";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::scientific, 3);
    return std::string(buf, r.ptr) + "%";
}

size_t share_chars(char *buf, double fraction) {
    const double percent = fraction * 100.0;
    if (!std::isfinite(percent) || !(std::fabs(percent) < 1e13))
        return 0;
    const size_t n = fixed_chars(buf, percent, 2);
    if (n)
        buf[n] = '%';
    return n ? n + 1 : 0;
}

std::string real_text(double v, char format, int decimals) {
    if (format == 'f')
        return fixed_text(v, decimals);
    if (format != 'e')
        return number_text(v);
    std::string s(32 + (size_t)std::max(0, decimals), '\0');
    auto r = std::to_chars(&s[0], &s[0] + s.size(), v, std::chars_format::scientific, decimals);
    s.resize(r.ec == std::errc() ? (size_t)(r.ptr - s.data()) : 0);
    return s;
}

size_t real_width(double v, char format, int decimals) {
    return format == 'f' ? fixed_width(v, decimals) : real_text(v, format, decimals).size();
}

} // namespace lh
