// Each function repeats what the reference host does with the value the
// module would store: store_bytes, store_int and the rest, number_value for
// a deferred total, deferred_replay_row for a share.
#include "procedure/field_widths.h"

#include <algorithm>
#include <cstring>

#include "reference_host/value_store.h"
#include "rendering/render.h"

namespace lh {

field_widths::field_widths(const std::vector<column> &columns, int32_t line_width, int key_count,
                           int tag_variable, int32_t largest_tag, bool quick)
    : columns_(columns), meter_(columns, line_width, key_count, tag_variable, largest_tag),
      quick_places_(columns.size(), -1) {
    // Whole numbers show with no places, fixed ones with the column's.
    for (size_t v = 1; quick && v < columns.size(); v++) {
        const column &c = columns[v];
        if (c.type == 'i' || c.type == 'L')
            quick_places_[v] = 0;
        else if (c.type == 'f' && c.format == 'f')
            quick_places_[v] = c.decimals;
    }
}

void field_widths::text(int variable, std::string_view text, uint32_t length) {
    const uint32_t n = (uint32_t)std::min<size_t>(text.size(), length);
    meter_.note(variable, text_width(text.data(), n, look_of(text.data(), n)));
}

namespace {

// The number the module hands over for a field, as the store keeps it.
value stored_number(char type, std::string_view field) {
    uint64_t bits;
    read_field(type, field.data(), field.size(), bits);
    if (type == 'i') {
        int32_t i;
        memcpy(&i, &bits, 4);
        return value::integer_value(i);
    }
    if (type == 'L') {
        int64_t i;
        memcpy(&i, &bits, 8);
        return value::integer_value(i);
    }
    double f;
    memcpy(&f, &bits, 8);
    return value::real_value(f);
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// A numeric field written as its cell shows it: digits with no leading
// zero, a minus only ahead of a value not zero, and `places` places after
// the point (none without one). The survey chose the format so that each
// value's cell shows the value written, and one value has one such text,
// so the cell is the field, as wide as its bytes. The field ends at a NUL.
bool shows_as_written(const char *p, size_t size, int places) {
    const char *const end = p + size;
    const bool minus = *p == '-';
    p += minus;
    bool nonzero = *p != '0';
    if (!nonzero) {
        if (digit(*++p))
            return false;
    } else if (!digit(*p)) {
        return false;
    }
    while (digit(*p))
        p++;
    if (places > 0) {
        if (*p != '.')
            return false;
        const char *const fraction = ++p;
        for (; digit(*p); p++)
            nonzero |= *p != '0';
        if (p - fraction != places)
            return false;
    }
    return p == end && (nonzero || !minus);
}

} // namespace

void field_widths::number(int variable, char type, std::string_view field) {
    if (quick_places_[variable] >= 0 &&
        shows_as_written(field.data(), field.size(), quick_places_[variable])) {
        meter_.note(variable, (int32_t)field.size());
        return;
    }
    const value x = stored_number(type, field);
    if (x.kind == value::integer)
        meter_.note_whole(variable, x.i);
    else
        meter_.note_real(variable, x.f);
}

// A number shown as written is stored as its text, which is read; any
// other is stored as a number, whose cell is read.
bool field_widths::value_of(int variable, std::string_view field, decimal &d) {
    const column &c = columns_[variable];
    if (c.type == 'c') {
        return c.as_written && read_decimal(field.data(), field.data() + field.size(), d);
    }
    cell_.clear();
    append_cell_text(cell_, stored_number(c.type, field), c.format, c.decimals);
    return read_decimal(cell_, d);
}

// No share of a zero total: the cell is a missing value's.
void field_widths::share(int variable, const decimal &x, const decimal_sum &total) {
    value s;
    if (total.usable() && !total.is_zero()) {
        s.kind = value::share;
        s.f = total.ratio(x);
    }
    cell_.clear();
    append_cell_text(cell_, s, columns_[variable].format, columns_[variable].decimals);
    meter_.note(variable, (int32_t)cell_.size());
}

const std::vector<int32_t> &field_widths::widths(int count) {
    meter_.measure(count);
    return meter_.widths();
}

const std::vector<std::vector<int>> &field_widths::panels(int count,
                                                          const std::vector<int32_t> &fixed) {
    meter_.fix_widths(fixed);
    meter_.prepare();
    meter_.measure(count);
    meter_.lay_out(count);
    meter_.fix_widths({});
    return meter_.panels();
}

} // namespace lh
