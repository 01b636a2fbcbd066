// The order --sort asks for: its columns, each ascending or descending, and
// how two rows compare by them. A row's keys are read once into cells, so a
// comparison reads cells alone. Numbers compare as the values they are,
// text by its bytes; a missing value comes after every value, whichever the
// direction.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_SORT_KEYS_H
#define LUMZPRLS_TOOLS_PROCEDURE_SORT_KEYS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "survey/decimal.h"
#include "survey/survey.h"

namespace lh {

struct sort_key {
    int field = 0; // the column, from 0
    bool descending = false;
    // How its values compare, from the column's type: 'w' whole numbers,
    // 'r' doubles (exact: every value of the column prints back as itself),
    // 'x' exact decimals (numbers shown as written), 't' text by bytes.
    char kind = 't';
};

// The columns of `list`, as --columns names them, a `-` before a name or a
// number making its column descending. A heading that itself begins with
// `-` names its column; another `-` before it makes that one descending.
// An empty item, a `-` before nothing or before a range, an unknown column
// or one named twice is bad input: false, with `error` saying so.
bool read_sort_keys(const table_shape &t, const std::string &list, std::vector<sort_key> &keys,
                    std::string &error);

// One key of one row.
struct key_cell {
    union {
        int64_t whole;
        double real;
        const char *text;     // where the field lies, `size` bytes
        const decimal *exact; // in the room decode was given
    };
    uint32_t size = 0;
    bool missing = true;
    key_cell() : whole(0) {}
};

class row_order {
  public:
    explicit row_order(std::vector<sort_key> keys);
    size_t count() const { return keys_.size(); }
    // Keys whose cells point to a decimal of their own.
    size_t exact_count() const { return exact_; }
    const std::vector<sort_key> &keys() const { return keys_; }
    // A row's keys into cells[0 .. count()); the exact ones into
    // exact[0 .. exact_count()), which must outlive the cells. Text cells
    // point into the row's fields, which must outlive them too.
    void decode(const std::string_view *row, key_cell *cells, decimal *exact) const;
    // Negative, zero or positive as the row of `a` comes before, ties with
    // or comes after the row of `b`.
    inline int compare(const key_cell *a, const key_cell *b) const;
    // The first key as a number in the rows' order: of two rows whose
    // leads differ, the one of the smaller comes first; equal leads say
    // nothing, and compare() tells.
    uint64_t lead(const key_cell *cells) const;

  private:
    std::vector<sort_key> keys_;
    size_t exact_ = 0;
};

// The rows whose keys are cells[r * order.count() ...], for r below
// `rows`, in order, stably: their numbers into `sorted`.
void sort_rows(const row_order &order, const key_cell *cells, size_t rows,
               std::vector<uint32_t> &sorted);

namespace sort_detail {

template <typename T> inline int three_way(T a, T b) {
    return (a > b) - (a < b);
}

// Numbers shown as written, rare enough to be worth no inlining.
int compare_exact(const decimal &a, const decimal &b);

inline int compare_text(const key_cell &a, const key_cell &b) {
    const int c = memcmp(a.text, b.text, std::min(a.size, b.size));
    return c != 0 ? three_way(c, 0) : three_way(a.size, b.size);
}

} // namespace sort_detail

inline int row_order::compare(const key_cell *a, const key_cell *b) const {
    for (const sort_key &k : keys_) {
        const key_cell &x = *a++, &y = *b++;
        if (x.missing || y.missing) {
            if (x.missing != y.missing)
                return x.missing ? 1 : -1; // last, in either direction
            continue;
        }
        int c;
        switch (k.kind) {
        case 'w':
            c = sort_detail::three_way(x.whole, y.whole);
            break;
        case 'r':
            c = sort_detail::three_way(x.real, y.real);
            break;
        case 'x':
            c = sort_detail::compare_exact(*x.exact, *y.exact);
            break;
        default:
            c = sort_detail::compare_text(x, y);
        }
        if (c != 0)
            return k.descending ? -c : c;
    }
    return 0;
}

} // namespace lh

#endif
