#include "procedure/totals.h"

#include <algorithm>
#include <charconv>

namespace lh {

void total_text(const decimal &d, const column &c, std::string &out) {
    // A column shown as written totals in the form its numbers had.
    const char format = c.as_written ? c.number_format : c.format;
    const int64_t decimals = !c.as_written ? c.decimals : format == 'e' ? c.figures - 1 : c.places;
    const bool zero = d.digits.empty();
    out.clear();
    if (d.negative && !zero)
        out += '-';
    if (format == 'e') {
        const size_t figures = zero ? 1 : d.digits.size();
        const size_t after = std::max((size_t)std::max<int64_t>(decimals, 0), figures - 1);
        out += zero ? '0' : d.digits[0];
        if (after > 0) {
            out += '.';
            if (!zero)
                out.append(d.digits, 1, std::string::npos);
            out.append(after - (figures - 1), '0');
        }
        const int64_t power = d.magnitude();
        char p[24];
        const char *const end = std::to_chars(p, p + sizeof p, power < 0 ? -power : power).ptr;
        out += power < 0 ? "e-" : "e+";
        if (end - p < 2)
            out += '0';
        out.append(p, (size_t)(end - p));
        return;
    }
    // Whole and fixed: the value times 10^places is a whole number, as no
    // value of the column has more places.
    const int64_t places = format == 'f' ? std::max<int64_t>(decimals, 0) : 0;
    const size_t start = out.size();
    if (zero) {
        out += '0';
    } else {
        out += d.digits;
        out.append((size_t)std::max<int64_t>(d.exponent + places, 0), '0');
    }
    const int64_t scaled = (int64_t)(out.size() - start);
    if (scaled <= places)
        out.insert(start, (size_t)(places + 1 - scaled), '0');
    if (places > 0)
        out.insert(out.size() - (size_t)places, 1, '.');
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
    lh::total_text((all ? all_ : group_)[slot].total(), c, out);
}

} // namespace lh
