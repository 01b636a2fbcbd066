/*
 * Sorts the whole table once, in the constructor, and keeps only a permutation and one text
 * pointer per row, from which each pass splits the fields again.
 */
#include "procedure/row_source.h"

#include <algorithm>

#include "reading/csv.h"

namespace lh {

sorted_table_rows::sorted_table_rows(const char *text, const table_shape &t, const row_order &order)
    : t_(t), starts_((size_t)t.rows) {
    const size_t rows = (size_t)t.rows, k = order.count(), x = order.exact_count();
    // The keys live only while the rows are sorted.
    std::vector<key_cell> cells(rows * k);
    // Sized in full beforehand: cells point into it, so it must not move before sort_rows is done.
    std::vector<decimal> exact(rows * x);
    packed_rows in(text, t);
    std::vector<std::string_view> row;
    for (size_t r = 0; r < rows; r++) {
        in.next(row);
        starts_[r] = row.empty() ? nullptr : row[0].data();
        // With no exact keys `exact` is empty, hence data() + 0 and not an index.
        order.decode(row.data(), &cells[r * k], exact.data() + r * x);
    }
    sort_rows(order, cells.data(), rows, order_);
}

bool sorted_table_rows::start(std::string &) {
    at_ = 0;
    return true;
}

bool sorted_table_rows::next(std::vector<std::string_view> &row, std::string &) {
    if (at_ == order_.size())
        return false;
    const uint32_t r = order_[at_++];
    // A padded row has fewer fields in the text: the rest are missing.
    size_t have = t_.cols.size();
    if (!t_.short_rows.empty()) {
        // Needs short_rows ascending by row. With {3,2} and {7,4}, row 7 finds {7,4}; row 5 lands
        // there too, fails the test below and keeps full width.
        const auto s = std::lower_bound(t_.short_rows.begin(), t_.short_rows.end(),
                                        std::pair<long, size_t>((long)r, 0));
        if (s != t_.short_rows.end() && s->first == (long)r)
            have = s->second;
    }
    row.resize(t_.cols.size());
    packed_fields in(starts_[r]);
    for (size_t j = 0; j < row.size(); j++) {
        // Reading on would take the next row's bytes for this one's.
        if (j >= have) {
            row[j] = std::string_view();
            continue;
        }
        size_t size;
        const char *f = in.next(size);
        row[j] = std::string_view(f, size);
    }
    return true;
}

} // namespace lh
