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
    heading_version_++;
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

// The panels' vectors are kept for the next lay_out to fill again.
void layout::prepare() {
    for (; !panels_.empty(); panels_.pop_back())
        unused_.push_back(std::move(panels_.back()));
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

namespace {

// Panel `at` of `out`: the keys, then the variables from `first` up to
// `end`. Its vector, and those a wider line left unused, keep their room.
void put_panel(std::vector<std::vector<int>> *out, std::vector<std::vector<int>> *unused, size_t at,
               int keys, int first, int end) {
    if (!out)
        return;
    if (at == out->size()) {
        out->emplace_back();
        if (!unused->empty()) {
            out->back().swap(unused->back());
            unused->pop_back();
        }
    }
    std::vector<int> &slice = (*out)[at];
    slice.resize((size_t)(keys + end - first));
    int *s = slice.data();
    for (int v = 1; v <= keys; v++)
        *s++ = v;
    for (int v = first; v < end; v++)
        *s++ = v;
}

} // namespace

// Into `out` when given, its vectors reused and those it no longer needs
// kept in `unused`, so that a listing a group allocates nothing here once
// the first few have run; returns how many.
size_t layout::panels_of(const std::vector<int32_t> &w, int count,
                         std::vector<std::vector<int>> *out,
                         std::vector<std::vector<int>> *unused) const {
    const int keys = count < 1 ? 0 : std::max(1, std::min(key_count_, count));
    int32_t key_width = -2;
    for (int v = 1; v <= keys; v++)
        key_width += 2 + w[v];
    size_t n = 0;
    int first = keys + 1; // of the panel being filled
    int32_t used = key_width;
    for (int v = keys + 1; v <= count; v++) {
        if (v > first && used + 2 + w[v] > line_width_) {
            put_panel(out, unused, n++, keys, first, v);
            first = v;
            used = key_width;
        }
        used += 2 + w[v];
    }
    put_panel(out, unused, n++, keys, first, std::max(first, count + 1));
    for (; out && out->size() > n; out->pop_back())
        unused->push_back(std::move(out->back()));
    return n;
}

size_t layout::lay_out(int count) {
    keys_ = std::max(1, std::min(key_count_, count));
    panels_of(widths_, count, &panels_, &unused_);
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
    return panels_of(w, count, nullptr, nullptr);
}

bool layout::right_aligned(int variable) const {
    const column &c = columns_[variable];
    return c.format != 'c' || c.as_written || right_text_;
}

namespace {

template <class T> void update(T &to, const T &from, bool &changed) {
    if (!(to == from)) {
        to = from;
        changed = true;
    }
}

} // namespace

// True when the look changed.
bool layout::take_look(column_look &look, int variable) const {
    const column &c = columns_[variable];
    const bool right = right_aligned(variable);
    if (look.format == c.format && look.decimals == c.decimals &&
        look.number == (c.format != 'c') && look.right == right && look.as_shown == c.as_shown)
        return false;
    look.format = c.format;
    look.decimals = c.decimals;
    look.number = c.format != 'c';
    look.right = right;
    look.as_shown = c.as_shown;
    return true;
}

bool layout::for_pages(page_layout &p) const {
    bool changed = false;
    if (p.columns.size() != columns_.size()) {
        p.columns.resize(columns_.size());
        p.heading_version = p.look_version = 0;
    }
    if (p.heading_version != heading_version_) { // else the headings are the same
        for (size_t v = 1; v < columns_.size(); v++)
            p.columns[v].heading = headings_[v];
        p.heading_version = heading_version_;
        changed = true;
    }
    // A column's look but its width follows from the columns and the text
    // alignment alone: while neither changed, only the widths are compared.
    const unsigned looks = heading_version_ << 1 | (unsigned)right_text_;
    const bool looks_kept = p.look_version == looks;
    p.look_version = looks;
    column_look *const out = p.columns.data();
    for (size_t v = 1, n = columns_.size(); v < n; v++) {
        column_look &look = out[v];
        if (look.width != widths_[v]) {
            look.width = widths_[v];
            changed = true;
        }
        if (!looks_kept)
            changed |= take_look(look, (int)v);
    }
    if (!(p.panels == panels_)) {
        p.panels = panels_;
        p.panels_changes++;
        changed = true;
    }
    update(p.keys, keys_, changed);
    update(p.rule, rule_, changed);
    return changed;
}

} // namespace lh
