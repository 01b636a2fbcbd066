// The widths a listing's columns take, measured straight from its rows'
// fields: each value as the reference host measures it once the module has
// had it stored, so a pass that only measures needs no capture. The widths
// are the layout's own, from the same notes.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_FIELD_WIDTHS_H
#define LUMZPRLS_TOOLS_PROCEDURE_FIELD_WIDTHS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reference_host/layout.h"
#include "reference_host/value_store.h"
#include "survey/decimal.h"
#include "survey/survey.h"

namespace lh {

class field_widths {
  public:
    // As the reference host's layout of `columns` (from element 1) is made.
    // Not `quick`, every number is read as the module is handed it.
    field_widths(const std::vector<column> &columns, int32_t line_width, int key_count,
                 int tag_variable, int32_t largest_tag, bool quick = true);

    // Another listing: the values noted before are forgotten.
    void begin() { meter_.begin(); }
    // A text the module hands over as `length` bytes at most, as stored:
    // the store reads to its NUL, and no field, fitted cell or total cell
    // holds one (the reader refuses a NUL byte), so `text` is all of it.
    void text(int variable, std::string_view text, uint32_t length) {
        const uint32_t n = text.size() < length ? (uint32_t)text.size() : length;
        meter_.note(variable, text_width(text.data(), n, look_of(text.data(), n)));
    }
    // A field of a numeric column of the survey's type `type` ('i', 'L',
    // 'f'), as wide as the number the module is handed for it. Inline: it
    // is called for every numeric cell a pass measures.
    void number(int variable, char type, std::string_view field) {
        const int places = quick_places_[(size_t)variable];
        if (places >= 0 && shows_as_written(field.data(), field.size(), places))
            meter_.note(variable, (int32_t)field.size());
        else
            read_number(variable, type, field);
    }
    // The number a deferred variable's total and share take from a field:
    // that of the stored value's cell; false when it has none.
    bool value_of(int variable, std::string_view field, decimal &d);
    // The share of `total` that `x` is, in a cell as the replay stores it.
    void share(int variable, const decimal &x, const decimal_sum &total);
    // Variables 1 to `count` as the layout's measure gives them.
    const std::vector<int32_t> &widths(int count);
    // Their panels as the finish lays them out at those widths, or at
    // `fixed` where given; widths() then gives the widths used.
    const std::vector<std::vector<int>> &panels(int count, const std::vector<int32_t> &fixed);
    const std::vector<int32_t> &widths() const { return meter_.widths(); }

  private:
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    static bool shows_as_written(const char *p, size_t size, int places);
    void read_number(int variable, char type, std::string_view field);

    const std::vector<column> &columns_;
    layout meter_;
    std::vector<int> quick_places_; // by variable: a field as written has these, or -1
    std::string cell_;              // a number's cell, made again for each
};

// A numeric field written as its cell shows it: digits with no leading
// zero, a minus only ahead of a value not zero, and `places` places after
// the point (none without one). The survey chose the format so that each
// value's cell shows the value written, and one value has one such text,
// so the cell is the field, as wide as its bytes. The field ends at a NUL.
inline bool field_widths::shows_as_written(const char *p, size_t size, int places) {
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

} // namespace lh

#endif
