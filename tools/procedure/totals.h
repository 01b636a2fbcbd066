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
// numbers had. Zero has no sign.
std::string total_text(const decimal &d, const column &c);

class totals {
  public:
    explicit totals(std::vector<int> fields) : fields_(std::move(fields)) { new_group(); }
    totals() = default;
    // A row's fields, as the survey left them (empty: missing, adds nothing).
    void add(const std::vector<std::string_view> &row);
    void new_group();
    long group_rows() const { return group_rows_; }
    long all_rows() const { return all_rows_; }
    // The total of field `field` (one of those summed), of the group or of all.
    decimal group_total(int field) const;
    decimal all_total(int field) const;

  private:
    size_t slot(int field) const;
    std::vector<int> fields_;
    std::vector<decimal_sum> group_, all_;
    long group_rows_ = 0, all_rows_ = 0;
};

} // namespace lh

#endif
