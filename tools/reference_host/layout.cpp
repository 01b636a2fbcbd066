// Measuring and laying out. Panels fill from left to right: the keys open
// each, and the other columns follow while the line holds them.
#include "reference_host/layout.h"

#include <algorithm>

#include "rendering/terminal_text.h"

namespace lh {
namespace {

// The widest line of a heading as it shows; a label may hold line breaks.
int32_t heading_width(const std::string &h) {
    int32_t widest = 0;
    size_t start = 0;
    for (size_t i = 0; i <= h.size(); i++)
        if (i == h.size() || h[i] == '\n') {
            widest = std::max(widest, shown_width(h.data() + start, i - start));
            start = i + 1;
        }
    return widest;
}

} // namespace

layout::layout(const std::vector<column> &columns, int32_t line_width, int key_count,
               int tag_variable, int32_t largest_tag)
    : columns_(columns), line_width_(line_width), key_count_(key_count),
      tag_variable_(tag_variable), tag_width_((int32_t)std::to_string(largest_tag).size()) {
    take_columns();
}

void layout::take_columns() {
    const size_t size = columns_.size();
    headings_.resize(size);
    heading_widths_.resize(size);
    for (size_t v = 0; v < size; v++) {
        headings_[v] = visible(columns_[v].name, true);
        heading_widths_[v] = heading_width(headings_[v]);
    }
    widths_.assign(size, 0);
    begin();
}

void layout::begin() {
    widest_.assign(columns_.size(), 0);
    version_++;
}

void layout::fix_widths(std::vector<int32_t> widths) {
    fixed_ = std::move(widths);
    version_++;
}

void layout::forget(int variable) {
    if (variable > 0 && (size_t)variable < widest_.size())
        widest_[variable] = 0;
}

void layout::prepare() {
    panels_.clear();
    right_text_ = rule_ = false;
    version_++;
}

void layout::measure(int count) {
    for (int v = 1; v <= count; v++)
        widths_[v] = (size_t)v < fixed_.size() ? fixed_[v]
                     : v == tag_variable_      ? std::max({1, heading_widths_[v], tag_width_})
                                               : std::max({1, heading_widths_[v], widest_[v]});
    version_++;
}

std::vector<std::vector<int>> layout::panels_of(const std::vector<int32_t> &w, int count) const {
    std::vector<std::vector<int>> out;
    if (count < 1) {
        out.push_back({});
        return out;
    }
    const int keys = std::max(1, std::min(key_count_, count));
    std::vector<int> key_list;
    int32_t key_width = -2;
    for (int v = 1; v <= keys; v++) {
        key_list.push_back(v);
        key_width += 2 + w[v];
    }
    std::vector<int> slice = key_list;
    int32_t used = key_width;
    for (int v = keys + 1; v <= count; v++) {
        if ((int)slice.size() > keys && used + 2 + w[v] > line_width_) {
            out.push_back(slice);
            slice = key_list;
            used = key_width;
        }
        slice.push_back(v);
        used += 2 + w[v];
    }
    out.push_back(slice);
    return out;
}

size_t layout::lay_out(int count) {
    keys_ = std::max(1, std::min(key_count_, count));
    panels_ = panels_of(widths_, count);
    version_++;
    return panels_.size();
}

void layout::set_options(bool right_text, bool rule) {
    right_text_ = right_text;
    rule_ = rule;
    version_++;
}

size_t layout::panels_at(const std::vector<int32_t> &at_least, int count) const {
    std::vector<int32_t> w(columns_.size(), 1);
    for (int v = 1; v <= count; v++) {
        w[v] = std::max(1, heading_widths_[v]);
        if ((size_t)v < at_least.size())
            w[v] = std::max(w[v], at_least[v]);
        if (v == tag_variable_)
            w[v] = std::max(w[v], tag_width_);
    }
    return panels_of(w, count).size();
}

bool layout::right_aligned(int variable) const {
    const column &c = columns_[variable];
    return c.format != 'c' || c.as_written || right_text_;
}

page_layout layout::for_pages() const {
    page_layout p;
    p.columns.resize(columns_.size());
    for (size_t v = 1; v < columns_.size(); v++) {
        column_look &look = p.columns[v];
        look.heading = headings_[v];
        look.width = widths_[v];
        look.format = columns_[v].format;
        look.decimals = columns_[v].decimals;
        look.number = columns_[v].format != 'c';
        look.right = right_aligned((int)v);
    }
    p.panels = panels_;
    p.keys = keys_;
    p.rule = rule_;
    return p;
}

} // namespace lh
