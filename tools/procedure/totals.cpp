#include "procedure/totals.h"

#include <algorithm>
#include <charconv>

namespace lh {

namespace {

// Scientific: the first digit, the point and at least `decimals` more.
void scientific_text(const char *digits, size_t count, int64_t exponent, int64_t decimals,
                     std::string &out) {
    const bool zero = count == 0;
    const size_t figures = zero ? 1 : count;
    const size_t after = std::max((size_t)std::max<int64_t>(decimals, 0), figures - 1);
    out += zero ? '0' : digits[0];
    if (after > 0) {
        out += '.';
        if (!zero)
            out.append(digits + 1, count - 1);
        out.append(after - (figures - 1), '0');
    }
    const int64_t power = zero ? 0 : exponent + (int64_t)count - 1;
    char p[24];
    const char *const end = std::to_chars(p, p + sizeof p, power < 0 ? -power : power).ptr;
    out += power < 0 ? "e-" : "e+";
    if (end - p < 2)
        out += '0';
    out.append(p, (size_t)(end - p));
}

} // namespace

void total_text(const decimal &d, const column &c, std::string &out) {
    total_text(d.digits.data(), d.digits.size(), d.exponent, d.negative, c, out);
}

// Whole and fixed: the value times 10^places is a whole number, as no value
// of the column has more places. Its digits, the zeros down to the last
// place and any leading ones are written in one go, the point among them.
void total_text(const char *digits, size_t count, int64_t exponent, bool negative, const column &c,
                std::string &out) {
    // A column shown as written totals in the form its numbers had.
    const char format = c.as_written ? c.number_format : c.format;
    const int64_t decimals = !c.as_written ? c.decimals : format == 'e' ? c.figures - 1 : c.places;
    const bool sign = negative && count > 0;
    if (format == 'e') {
        out.assign(sign ? "-" : "");
        scientific_text(digits, count, exponent, decimals, out);
        return;
    }
    const size_t places = format == 'f' ? (size_t)std::max<int64_t>(decimals, 0) : 0;
    const size_t zeros = count > 0 ? (size_t)std::max<int64_t>(exponent + (int64_t)places, 0) : 0;
    const size_t scaled = count > 0 ? count + zeros : 1;
    const size_t lead = scaled <= places ? places + 1 - scaled : 0;
    // Figures before the point; the point then comes before the next.
    const size_t whole = lead + scaled - places;
    out.resize(sign + lead + scaled + (places > 0));
    char *o = &out[0];
    if (sign)
        *o++ = '-';
    size_t at = 0;
    const auto put = [&](char figure) {
        if (at++ == whole)
            *o++ = '.';
        *o++ = figure;
    };
    for (size_t i = 0; i < lead; i++)
        put('0');
    if (count == 0)
        put('0');
    for (size_t i = 0; i < count; i++)
        put(digits[i]);
    for (size_t i = 0; i < zeros; i++)
        put('0');
}

void totals::add(const std::vector<std::string_view> &row) {
    group_rows_++;
    all_rows_++;
    decimal d;
    for (size_t k = 0; k < fields_.size(); k++) {
        const std::string_view f = row[(size_t)fields_[k]];
        if (f.empty() || !read_decimal(f.data(), f.data() + f.size(), d))
            continue;
        group_[k].add(d);
        all_[k].add(d);
    }
}

// The group's sums are cleared, not made anew: their cells keep their room.
void totals::new_group() {
    group_.resize(fields_.size());
    for (decimal_sum &sum : group_)
        sum.clear();
    all_.resize(fields_.size());
    group_rows_ = 0;
}

void totals::total_text(size_t slot, bool all, const column &c, std::string &out) const {
    int64_t exponent;
    bool negative;
    const size_t count = (all ? all_ : group_)[slot].total_digits(digits_, exponent, negative);
    lh::total_text(digits_.data(), count, exponent, negative, c, out);
}

} // namespace lh
