// Pages. page_capacity counts row lines; the page line and the headings
// come on top of them.
#include "reference_host/page_writer.h"

#include <algorithm>

#include "rendering/number_text.h"
#include "rendering/terminal_text.h"

namespace lh {
namespace {

std::vector<std::string> shown_lines(const std::vector<std::string> &lines) {
    std::vector<std::string> shown;
    for (const std::string &l : lines)
        shown.push_back(visible(l));
    return shown;
}

void append_number(std::string &out, int64_t n) {
    char buf[24];
    out.append(buf, integer_chars(buf, n));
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
}

void page_writer::set_group_line(const std::string &line) {
    head_.group = visible(line);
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
    if (!laid_out_ || given_ != layout_.version())
        give_layout();
    const std::vector<std::vector<int>> &panels = layout_.panels();
    const int32_t lines = row_lines(ctx, panel);
    // Single-pass rows are blocks of every panel, kept apart by a blank
    // line; the module counts that line in its measure too.
    int32_t gap = panel == 0 && page_used_ > 0 ? 1 : 0;
    if (panel_starts_ || pages_ == 0 ||
        (page_used_ > 0 && page_used_ + gap + lines > ctx.page->page_capacity)) {
        start_page(panel);
        panel_starts_ = false;
        gap = 0;
    }
    const variable_descriptor *const vars = ctx.variables;
    value *const values = values_.data();
    for (size_t s = panel > 0 ? (size_t)panel - 1 : 0;
         s < (panel > 0 ? (size_t)panel : panels.size()); s++)
        for (int v : panels[s])
            store_.read(vars[v].value_handle, values[v]);
    // The row-number column stores nothing: it shows the row's tag, and a
    // total row (tag 0, a row the host adds) nothing.
    const int tagged = setup_.tag_variable;
    if (tagged > 0 && (size_t)tagged < values_.size())
        values[tagged] = tag > 0 ? value::integer_value(tag) : value::blank_value();
    row_cells r;
    r.values = values;
    r.panel = panel;
    r.mark = tag == 0 ? row_mark::total : row_mark::plain;
    r.gap = gap;
    setup_.renderer->row(pending_, r);
    page_used_ += gap + lines;
    if (panel == 0 || (panel == (int32_t)panels.size() &&
                       (panel_of_ == 0 || panel_first_ + panel == panel_of_))) {
        rows_listed_++;
        if (setup_.on_listed && (rows_listed_ & 1023) == 0)
            setup_.on_listed(rows_listed_);
    }
    return !setup_.sink || pending_.size() < 65536 || drain();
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

void page_writer::give_layout() {
    const page_layout l = layout_.for_pages();
    setup_.renderer->lay_out(l);
    values_.assign(l.columns.size(), value());
    given_ = layout_.version();
    laid_out_ = true;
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

// "page 2, panel 1 of 3", made where it is kept.
void page_writer::set_where(int32_t panel) {
    const size_t panels = layout_.panels().size();
    std::string &where = head_.where;
    where.assign("page ");
    append_number(where, pages_);
    if (panel > 0) {
        where += ", panel ";
        append_number(where, panel_first_ + panel);
        where += " of ";
    } else { // single-pass: every panel of a row in one block
        where += panels == 1 ? ", panel 1 of 1" : ", panels 1 to ";
        if (panels == 1)
            return;
    }
    append_number(where, panel_of_ > 0 ? panel_of_ : (int64_t)panels);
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
