// Each function repeats what the reference host does with the value the
// module would store: store_bytes, store_int and the rest, number_value for
// a deferred total, deferred_replay_row for a share.
#include "procedure/field_widths.h"

#include <cstring>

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

} // namespace

void field_widths::read_number(int variable, char type, std::string_view field) {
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
