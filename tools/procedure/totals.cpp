#include "procedure/totals.h"

#include <algorithm>

namespace lh {

std::string total_text(const decimal &d, const column &c) {
    // A column shown as written totals in the form its numbers had.
    const char format = c.as_written ? c.number_format : c.format;
    const int64_t decimals = !c.as_written ? c.decimals : format == 'e' ? c.figures - 1 : c.places;
    std::string out = d.negative && !d.digits.empty() ? "-" : "";
    if (format == 'e') {
        const std::string digits = d.digits.empty() ? "0" : d.digits;
        const size_t after = std::max((size_t)std::max<int64_t>(decimals, 0), digits.size() - 1);
        out += digits[0];
        if (after > 0)
            out += "." + digits.substr(1) + std::string(after - (digits.size() - 1), '0');
        const int64_t power = d.magnitude();
        const std::string p = std::to_string(power < 0 ? -power : power);
        return out + (power < 0 ? "e-" : "e+") + (p.size() < 2 ? "0" : "") + p;
    }
    // Whole and fixed: the value times 10^places is a whole number, as no
    // value of the column has more places.
    const int64_t places = format == 'f' ? std::max<int64_t>(decimals, 0) : 0;
    std::string scaled = d.digits.empty() ? "0" : d.digits;
    if (!d.digits.empty())
        scaled += std::string((size_t)std::max<int64_t>(d.exponent + places, 0), '0');
    if ((int64_t)scaled.size() <= places)
        scaled.insert(0, (size_t)(places + 1 - (int64_t)scaled.size()), '0');
    if (places > 0)
        scaled.insert(scaled.size() - (size_t)places, ".");
    return out + scaled;
}

size_t totals::slot(int field) const {
    return (size_t)(std::find(fields_.begin(), fields_.end(), field) - fields_.begin());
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

decimal totals::group_total(int field) const {
    return group_[slot(field)].total();
}

decimal totals::all_total(int field) const {
    return all_[slot(field)].total();
}

} // namespace lh
