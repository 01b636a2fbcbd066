// Pages. page_capacity counts row lines; the page line and the headings
// come on top of them.
#include "reference_host/page_writer.h"

#include <algorithm>
#include <cstring>

#include "rendering/html_line.h"
#include "rendering/markdown_line.h"
#include "rendering/number_text.h"
#include "rendering/terminal_text.h"
#include "rendering/text_line.h"

namespace lh {
namespace {

// A word of known length, copied without measuring it.
template <size_t N> char *put_word(char *o, const char (&word)[N]) {
    memcpy(o, word, N - 1);
    return o + N - 1;
}

// Page and panel numbers are positive and fit 32 bits: their digits go
// straight to their place.
char *put_number(char *o, uint32_t n) {
    char *const end = o + digit_count32(n);
    put_digits(end, n, 1);
    return end;
}

std::vector<std::string> shown_lines(const std::vector<std::string> &lines) {
    std::vector<std::string> shown;
    for (const std::string &l : lines)
        shown.push_back(visible(l));
    return shown;
}

// The lines of a panel's cells from `first` on: the cells before it are
// left blank.
int32_t slice_lines(const value_store &store, const variable_descriptor *vars,
                    const std::vector<int> &slice, size_t first) {
    int32_t lines = 1;
    for (size_t k = first; k < slice.size(); k++)
        lines = std::max(lines, store.lines_at(vars[slice[k]].value_handle));
    return lines;
}

} // namespace

page_writer::page_writer(const value_store &store, const layout &layout, page_setup setup)
    : store_(store), layout_(layout), setup_(std::move(setup)) {
    if (!setup_.renderer)
        setup_.renderer = text_renderer();
    head_.title = visible(setup_.title);
    head_.titles = shown_lines(setup_.titles);
    footnotes_ = shown_lines(setup_.footnotes);
}

void page_writer::as_panels_of(int32_t first, int32_t of) {
    panel_first_ = first;
    panel_of_ = of;
    set_counted_panel();
}

// Mostly a group's name shows as itself: it is then copied as it is.
void page_writer::set_group_line(const std::string &line) {
    if (plain_text(line.data(), line.size())) {
        head_.group.assign(line);
        return;
    }
    head_.group.clear();
    append_visible(head_.group, line.data(), line.size(), false);
}

int32_t page_writer::lines_of_row(const listing_context &ctx, int32_t panel) const {
    const std::vector<std::vector<int>> &panels = layout_.panels();
    const variable_descriptor *const vars = ctx.variables;
    if (panel > 0)
        return slice_lines(store_, vars, panels[panel - 1], 0);
    // A single-pass block shows the keys in its first panel only: a key of
    // several lines makes no later panel taller.
    int32_t lines = 0;
    for (size_t s = 0; s < panels.size(); s++)
        lines += slice_lines(store_, vars, panels[s], s == 0 ? 0 : (size_t)layout_.keys());
    return lines;
}

bool page_writer::write_row(const listing_context &ctx, int32_t panel, int32_t tag) {
    if (given_ != layout_.version() || !laid_out_)
        give_layout();
    const int32_t lines = row_lines(ctx, panel);
    // Single-pass rows are blocks of every panel, kept apart by a blank
    // line; the module counts that line in its measure too.
    int32_t gap = panel == 0 && page_used_ > 0 ? 1 : 0;
    if (panel_starts_ || (page_used_ > 0 && page_used_ + gap + lines > ctx.page->page_capacity)) {
        start_page(panel);
        panel_starts_ = false;
        gap = 0;
    }
    // HTML wraps the rows of a page of every panel in blocks of their own:
    // only a panel's page takes a panel's row in place there.
    const bool filled = text_plans_ ? fill_text(ctx, panel, tag, gap)
                        : in_place_ && panel > 0 && head_.panel > 0 ? fill_other(ctx, panel, tag)
                                                                    : false;
    if (filled)
        rows_in_place_++;
    else
        write_values(ctx, panel, tag, gap);
    page_used_ += gap + lines;
    if (panel == 0 || panel == counted_panel_)
        count_listed();
    return !setup_.sink || pending_.size() < 65536 || drain();
}

// The row's values read into the array the renderer is handed; inline in
// write_row, which the formats other than text take for every row.
__attribute__((always_inline)) inline void
page_writer::write_values(const listing_context &ctx, int32_t panel, int32_t tag, int32_t gap) {
    const variable_descriptor *const vars = ctx.variables;
    value *const values = values_.data();
    const std::vector<int> &reads = reads_[(size_t)panel];
    for (const int *v = reads.data(), *end = v + reads.size(); v != end; v++)
        store_.read(vars[*v].value_handle, values[*v]);
    // The row-number column stores nothing: it shows the row's tag, and a
    // total row (tag 0, a row the host adds) nothing.
    if (tagged_)
        values[setup_.tag_variable] = tag > 0 ? value::integer_value(tag) : value::blank_value();
    row_cells r;
    r.values = values;
    r.panel = panel;
    r.mark = tag == 0 ? row_mark::total : row_mark::plain;
    r.gap = gap;
    setup_.renderer->row(pending_, r);
}

// A row with no value array between: put(cell) writes it, each cell read
// from the store where its line puts it, the tag variable showing the row's
// tag as the array would.
template <class Put>
bool page_writer::with_cells(const listing_context &ctx, int32_t tag, const Put &put) const {
    const variable_descriptor *const vars = ctx.variables;
    const value_store &store = store_;
    if (!tagged_)
        return put([&store, vars](int v) { return store.at(vars[v].value_handle); });
    const int tagged = setup_.tag_variable;
    const value shown = tag > 0 ? value::integer_value(tag) : value::blank_value();
    return put([&store, vars, tagged, &shown](int v) {
        return v == tagged ? shown : store.at(vars[v].value_handle);
    });
}

// In text a panel's row of one line or, in single pass, every panel's
// block; false, with nothing kept, where the renderer's careful path must
// take the row. Flattened, as fill_other is, so that the store's read is
// inline in every cell.
__attribute__((noinline, flatten)) bool
page_writer::fill_text(const listing_context &ctx, int32_t panel, int32_t tag, int32_t gap) {
    return with_cells(ctx, tag, [this, panel, gap](const auto &cell) {
        if (panel == 0)
            return text_line::put_block(pending_, text_plans_->data(), layout_.panels().size(),
                                        cell, gap > 0);
        return text_line::put_line(pending_, (*text_plans_)[(size_t)panel - 1], cell, true);
    });
}

// In HTML and Markdown a panel's row: their single-pass blocks take the
// array.
__attribute__((noinline, flatten)) bool page_writer::fill_other(const listing_context &ctx,
                                                                int32_t panel, int32_t tag) {
    const size_t at = (size_t)panel - 1;
    const auto refuse = [](pending_text &, const auto &, const value &) { return false; };
    return with_cells(ctx, tag, [&](const auto &cell) {
        if (html_plans_)
            return html_line::put_line(
                pending_, (*html_plans_)[at], cell, true,
                html_line::row_open(tag == 0 ? row_mark::total : row_mark::plain), refuse);
        return markdown_line::put_line(pending_, (*markdown_plans_)[at], cell, refuse);
    });
}

void page_writer::count_listed() {
    rows_listed_++;
    if (setup_.on_listed && (rows_listed_ & 1023) == 0)
        setup_.on_listed(rows_listed_);
}

bool page_writer::flush() {
    if (setup_.sink)
        return drain();
    pending_.move_to(output_); // a whole listing may be one flush: no copy
    return true;
}

bool page_writer::end_document() {
    if (pages_ > 0)
        setup_.renderer->page_end(pending_, footnotes_);
    setup_.renderer->end(pending_);
    return flush();
}

// The same layout as a listing's, the same page openings; only the rows are
// one line saying there are none.
bool page_writer::headings_only(bool single_pass) {
    give_layout();
    const int32_t last = single_pass ? 0 : (int32_t)layout_.panels().size();
    for (int32_t panel = single_pass ? 0 : 1; panel <= last; panel++) {
        start_page(panel);
        setup_.renderer->no_rows(pending_);
    }
    return end_document();
}

// A renderer keeps what it made of a layout (its plans, its headings) while
// the layout stays the same, as it does from group to group of one width.
void page_writer::give_layout() {
    if (layout_.for_pages(given_layout_) || !laid_out_)
        setup_.renderer->lay_out(given_layout_);
    // What a row reads changes only with the panels: from group to group the
    // widths alone mostly do.
    const bool resized = values_.size() != given_layout_.columns.size();
    if (resized)
        values_.resize(given_layout_.columns.size());
    if (resized || !laid_out_ || planned_ != given_layout_.panels_changes)
        plan_reads();
    planned_ = given_layout_.panels_changes;
    given_ = layout_.version();
    laid_out_ = true;
}

// Made once a layout: what each row's write reads, which panel lists it,
// and the renderer's plans that a row may be put with in place.
void page_writer::plan_reads() {
    const std::vector<std::vector<int>> &panels = layout_.panels();
    const int tag = setup_.tag_variable;
    tagged_ = tag > 0 && (size_t)tag < values_.size();
    reads_.resize(panels.size() + 1);
    // Sized for every variable, then cut: no growth checks a variable.
    size_t most = 0;
    for (const std::vector<int> &slice : panels)
        most += slice.size();
    std::vector<int> &all = reads_[0];
    all.resize(most);
    int *every = all.data();
    // Only the keys open more than one panel: a block reads them once.
    const size_t keys = (size_t)layout_.keys();
    const int skipped = tagged_ ? tag : -1;
    for (size_t s = 0; s < panels.size(); s++) {
        const std::vector<int> &slice = panels[s];
        std::vector<int> &read = reads_[s + 1];
        read.resize(slice.size());
        int *o = read.data();
        for (size_t k = 0; k < slice.size(); k++) {
            const int v = slice[k];
            if (v == skipped)
                continue;
            *o++ = v;
            if (s == 0 || k >= keys)
                *every++ = v;
        }
        read.resize((size_t)(o - read.data()));
    }
    all.resize((size_t)(every - all.data()));
    set_counted_panel();
    const page_renderer &r = *setup_.renderer;
    text_plans_ = in_place_on_ ? r.text_plans() : nullptr;
    html_plans_ = in_place_on_ ? r.html_plans() : nullptr;
    markdown_plans_ = in_place_on_ ? r.markdown_plans() : nullptr;
    in_place_ = text_plans_ || html_plans_ || markdown_plans_;
}

void page_writer::set_in_place(bool on) {
    in_place_on_ = on;
    setup_.renderer->set_careful(!on);
    if (laid_out_)
        plan_reads();
}

// A row is listed once written in the last of all panels.
void page_writer::set_counted_panel() {
    const int32_t last = (int32_t)layout_.panels().size();
    counted_panel_ = panel_of_ == 0 || panel_first_ + last == panel_of_ ? last : -1;
}

void page_writer::start_page(int32_t panel) {
    if (pages_ > 0)
        setup_.renderer->page_end(pending_, footnotes_);
    pages_++;
    head_.page = pages_;
    set_where(panel);
    head_.panel = panel;
    setup_.renderer->page(pending_, head_);
    page_used_ = 0;
}

// "page 2, panel 1 of 3", made in a buffer and kept in one step.
void page_writer::set_where(int32_t panel) {
    const size_t panels = layout_.panels().size();
    const uint32_t of = panel_of_ > 0 ? (uint32_t)panel_of_ : (uint32_t)panels;
    char buf[96];
    char *o = put_number(put_word(buf, "page "), (uint32_t)pages_);
    if (panel > 0) {
        o = put_number(put_word(o, ", panel "), (uint32_t)(panel_first_ + panel));
        o = put_number(put_word(o, " of "), of);
    } else if (panels == 1) { // single-pass: every panel of a row in one block
        o = put_word(o, ", panel 1 of 1");
    } else {
        o = put_number(put_word(o, ", panels 1 to "), of);
    }
    head_.where.assign(buf, (size_t)(o - buf));
}

bool page_writer::drain() {
    if (sink_error_.empty() && pending_.size() > 0 &&
        !setup_.sink(pending_.data(), pending_.size(), sink_error_) && sink_error_.empty())
        sink_error_ = "the listing's text was refused";
    if (!sink_error_.empty())
        return false;
    pending_.clear();
    return true;
}

} // namespace lh
