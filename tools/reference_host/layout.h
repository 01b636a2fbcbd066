// The reference host's layout: each column as wide as its heading and its
// widest value (or as fixed ahead), and the panels the line width makes of
// the columns, the keys opening every one. Values are measured as they are
// stored; the widths are settled when the module asks for them.
#ifndef LUMZPRLS_TOOLS_REFERENCE_HOST_LAYOUT_H
#define LUMZPRLS_TOOLS_REFERENCE_HOST_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "rendering/number_text.h"
#include "rendering/render.h"
#include "survey/survey.h"

namespace lh {

class layout {
  public:
    // `columns` describes the variables from element 1; it outlives the
    // layout, which reads it again at take_columns.
    layout(const std::vector<column> &columns, int32_t line_width, int key_count, int tag_variable,
           int32_t largest_tag);
    layout(const layout &) = delete;
    layout &operator=(const layout &) = delete;

    // The columns were replaced: their headings are read again, and
    // nothing is measured yet.
    void take_columns();
    // Another listing: what the last measured is forgotten.
    void begin();
    // Widths by variable fixed ahead; empty, they are measured.
    void fix_widths(std::vector<int32_t> widths);
    // A variable's values are replaced (shares for the numbers they were).
    void forget(int variable);

    // Widths are measured unless fixed ahead.
    bool measuring(int variable) const {
        return fixed_.empty() && variable > 0 && (size_t)variable < widest_.size();
    }
    // A value stored for `variable`, `width` columns wide as it shows.
    void note(int variable, int32_t width) {
        if (measuring(variable) && width > widest_[variable])
            widest_[variable] = width;
    }
    void note_whole(int variable, int64_t i) {
        if (!measuring(variable))
            return;
        if (i >= INT32_MIN && i <= INT32_MAX) // no 64-bit division
            note(variable,
                 (int32_t)digit_count32(i < 0 ? 0u - (uint32_t)i : (uint32_t)i) + (i < 0));
        else
            note(variable, (int32_t)digit_count(i < 0 ? 0 - (uint64_t)i : (uint64_t)i) + (i < 0));
    }
    void note_real(int variable, double f) {
        if (measuring(variable))
            note(variable,
                 (int32_t)real_width(f, columns_[variable].format, columns_[variable].decimals));
    }

    // The module's finish: the widths of variables 1 to count, then their
    // panels, then the option letters (r: text right-aligned, l: a rule
    // under the headings).
    void prepare();
    void measure(int count);
    size_t lay_out(int count);
    void set_options(bool right_text, bool rule);
    // The panels of variables 1 to count when each is as wide as its
    // heading or as `at_least` says, whichever is wider.
    size_t panels_at(const std::vector<int32_t> &at_least, int count) const;

    const std::vector<std::vector<int>> &panels() const { return panels_; }
    int keys() const { return keys_; } // the first of every panel
    const std::vector<int32_t> &widths() const { return widths_; }
    // The layout as the pages draw it, made in `p`: false when `p` held it
    // already. `version` changes whenever it may.
    bool for_pages(page_layout &p) const;
    unsigned version() const { return version_; }

  private:
    bool right_aligned(int variable) const;
    bool take_look(column_look &look, int variable) const;
    size_t panels_of(const std::vector<int32_t> &w, int count, std::vector<std::vector<int>> *out,
                     std::vector<std::vector<int>> *unused) const;

    const std::vector<column> &columns_;
    const int32_t line_width_;
    const int key_count_;
    const int tag_variable_;
    const int32_t tag_width_;           // of the largest tag
    std::vector<std::string> headings_; // as shown, by variable
    std::vector<int32_t> heading_widths_;
    std::vector<int32_t> fixed_;
    std::vector<int32_t> widest_; // widest value noted, by variable
    std::vector<int32_t> widths_; // by variable, from measure
    std::vector<std::vector<int>> panels_;
    std::vector<std::vector<int>> unused_; // vectors of panels gone, to reuse
    int keys_ = 1;
    bool right_text_ = false, rule_ = false;
    unsigned version_ = 0;
    unsigned heading_version_ = 0; // of headings_: changes at take_columns
};

} // namespace lh

#endif
