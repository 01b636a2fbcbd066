// Totals of summed columns, kept exactly: a sum for the group being listed
// and one for the whole table, each shown in its column's places and format.
// The survey's promise makes the sum of the written values the sum of the
// shown ones.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_TOTALS_H
#define LUMZPRLS_TOOLS_PROCEDURE_TOTALS_H

#include <string>
#include <string_view>
#include <vector>

#include "survey/decimal.h"
#include "survey/survey.h"

namespace lh {

// An exact value in a numeric column's format: 'i' whole, 'f' with the
// column's places, 'e' scientific with at least the column's digits and as
// many more as the value needs; a column shown as written in the format its
// numbers had. Zero has no sign. Written over `out`, whose room is kept.
void total_text(const decimal &d, const column &c, std::string &out);
// The same of `count` significant digits (none for zero) whose last is of
// the power `exponent`, negated when `negative`.
void total_text(const char *digits, size_t count, int64_t exponent, bool negative, const column &c,
                std::string &out);

class totals {
  public:
    explicit totals(std::vector<int> fields) : fields_(std::move(fields)) { new_group(); }
    totals() = default;
    // A row's fields, as the survey left them (empty: missing, adds nothing).
    void add(const std::vector<std::string_view> &row);
    void new_group();
    long group_rows() const { return group_rows_; }
    long all_rows() const { return all_rows_; }
    // The text of sum `slot` (the field summed `slot`-th), of the group or
    // of all, in column `c`'s format.
    void total_text(size_t slot, bool all, const column &c, std::string &out) const;

  private:
    std::vector<int> fields_;
    std::vector<decimal_sum> group_, all_;
    mutable std::string digits_; // a total's, kept from total to total
    long group_rows_ = 0, all_rows_ = 0;
};

} // namespace lh

#endif
