#include "procedure/sort_keys.h"

#include <algorithm>
#include <cstring>

#include "procedure/column_list.h"

namespace lh {

namespace {

bool has_name(const table_shape &t, const std::string &name) {
    return std::any_of(t.cols.begin(), t.cols.end(),
                       [&name](const column &c) { return c.name == name; });
}

// A column of numbers shown as written is numbers still; one of text is
// compared by its bytes, which in UTF-8 is the order of the characters.
char kind_of(const column &c) {
    if (c.as_written)
        return 'x';
    return c.type == 'c' ? 't' : c.type == 'f' ? 'r' : 'w';
}

} // namespace

int sort_detail::compare_exact(const decimal &a, const decimal &b) {
    const int sa = a.digits.empty() ? 0 : a.negative ? -1 : 1;
    const int sb = b.digits.empty() ? 0 : b.negative ? -1 : 1;
    if (sa != sb || sa == 0)
        return sort_detail::three_way(sa, sb);
    // The same sign: the larger magnitude is further from zero, and at one
    // magnitude the digits, no trailing zero among them, tell.
    int c = sort_detail::three_way(a.magnitude(), b.magnitude());
    if (c == 0)
        c = a.digits.compare(b.digits);
    return sa * sort_detail::three_way(c, 0);
}

bool read_sort_keys(const table_shape &t, const std::string &list, std::vector<sort_key> &keys,
                    std::string &error) {
    keys.clear();
    for (size_t start = 0;;) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        if (item.empty()) {
            error = "--sort: an empty column reference in " + quoted_name(list);
            return false;
        }
        const bool descending = item[0] == '-' && !has_name(t, item);
        const std::string ref = descending ? item.substr(1) : item;
        if (descending && ref.empty()) {
            error = "--sort: '-' stands before no column in " + quoted_name(list);
            return false;
        }
        std::vector<int> named;
        if (!read_column_list(t, ref, "--sort", named, error))
            return false;
        if (descending && !has_name(t, ref) && ref.find('-') != std::string::npos) {
            error = "--sort: '-' goes before a name or a number, not the range " + ref;
            return false;
        }
        for (int j : named) {
            const auto same = [j](const sort_key &k) { return k.field == j; };
            if (std::any_of(keys.begin(), keys.end(), same)) {
                error = "--sort: column " + quoted_name(t.cols[j].name) + " is named twice";
                return false;
            }
            sort_key k;
            k.field = j;
            k.descending = descending;
            k.kind = kind_of(t.cols[j]);
            keys.push_back(k);
        }
        if (comma == list.size())
            return true;
        start = comma + 1;
    }
}

row_order::row_order(std::vector<sort_key> keys) : keys_(std::move(keys)) {
    exact_ = (size_t)std::count_if(keys_.begin(), keys_.end(),
                                   [](const sort_key &k) { return k.kind == 'x'; });
}

void row_order::decode(const std::string_view *row, key_cell *cells, decimal *exact) const {
    for (const sort_key &k : keys_) {
        const std::string_view f = row[k.field];
        key_cell &c = *cells++;
        decimal *d = k.kind == 'x' ? exact++ : nullptr;
        c.missing = f.empty();
        if (c.missing)
            continue;
        uint64_t bits = 0;
        switch (k.kind) {
        case 'w':
            read_field('L', f.data(), f.size(), bits);
            memcpy(&c.whole, &bits, sizeof c.whole);
            break;
        case 'r':
            read_field('f', f.data(), f.size(), bits);
            memcpy(&c.real, &bits, sizeof c.real);
            break;
        case 'x':
            // Every value of such a column is a number: the survey saw it.
            read_decimal(f.data(), f.data() + f.size(), *d);
            c.exact = d;
            break;
        default:
            c.text = f.data();
            c.size = (uint32_t)f.size();
        }
    }
}

uint64_t row_order::lead(const key_cell *cells) const {
    const sort_key &k = keys_[0];
    const key_cell &c = cells[0];
    if (c.missing) // after every value, in either direction
        return UINT64_MAX;
    constexpr uint64_t top = (uint64_t)1 << 63;
    uint64_t u = 0;
    switch (k.kind) {
    case 'w':
        u = (uint64_t)c.whole ^ top;
        break;
    case 'r': {
        const double x = c.real == 0 ? 0.0 : c.real; // -0 ties with 0
        memcpy(&u, &x, sizeof u);
        u = u & top ? ~u : u | top;
        break;
    }
    case 't':
        // The first eight bytes, the first most significant; no text holds a
        // NUL, so a shorter one is padded below any byte.
        for (uint32_t i = 0; i < 8; i++)
            u = u << 8 | (i < c.size ? (unsigned char)c.text[i] : 0);
        break;
    default: // exact decimals: compare() alone
        return 0;
    }
    return k.descending ? ~u : u;
}

void sort_rows(const row_order &order, const key_cell *cells, size_t rows,
               std::vector<uint32_t> &sorted) {
    // Most comparisons are settled by the leads, with no call and no key.
    struct entry {
        uint64_t lead;
        uint32_t row;
    };
    const size_t k = order.count();
    std::vector<entry> e(rows);
    for (size_t r = 0; r < rows; r++)
        e[r] = {order.lead(cells + r * k), (uint32_t)r};
    std::stable_sort(e.begin(), e.end(), [&order, cells, k](const entry &a, const entry &b) {
        if (a.lead != b.lead)
            return a.lead < b.lead;
        return order.compare(cells + a.row * k, cells + b.row * k) < 0;
    });
    sorted.resize(rows);
    for (size_t r = 0; r < rows; r++)
        sorted[r] = e[r].row;
}

} // namespace lh
