#include "procedure/module_listing.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "reading/csv.h"
#include "rendering/fit_cell.h"
#include "rendering/render.h"
#include "rendering/terminal_text.h"
#include "survey/chunked_rows.h"

namespace lh {

namespace {

std::string status_text(uint8_t status) {
    char buf[8];
    snprintf(buf, sizeof buf, "0x%02x", status);
    return buf;
}

// The row number's variable, shown from the row tag: none has a field.
int tag_variable_of(const shown_columns &shown) {
    int tag = 0;
    for (size_t k = 0; k < shown.fields.size(); k++)
        if (shown.fields[k] < 0)
            tag = (int)k + 1;
    return tag;
}

} // namespace

module_listing::module_listing(listing_procedure &p)
    : s(p.s), t(p.t), shown(p.shown), n(p.n), columns(p.columns), host(p.host), image(*p.image),
      text(p.text), blocks(p.blocks.get()), rows(p.rows.get()), error(p.error),
      share_variable(shown.share_variable),
      most_rows(blocks ? std::min<long>(t.rows, s.block_rows) : t.rows), l(n, s.page_lines),
      numbers(n + 1), all(n + 1), ref(host, l, columns, reference_setup(p.out)), fitted(n + 1),
      fits_cells(n + 1), in_order(n), sums(shown.summed),
      totalled(!shown.summed.empty() || s.count), cells(n + 1), total_slot(n + 1, -1), saved(n + 1),
      options(s.has_options ? s.options.c_str() : nullptr),
      pass_count(passes_over_rows(blocks != nullptr, share_variable != 0)),
      meter(columns, s.line_width, shown.keys, tag_variable_of(shown), (int32_t)t.rows) {
    set_up_variables();
    set_up_reference_host();
    if (p.adjust)
        p.adjust(host);
    // Every group's (and block's) rows go back to the mark the pool had
    // before the first: the pool holds one listing at a time.
    l.pool.mark(&mark_a, &mark_b);
    // The guess takes each column as wide as its longest field; the finish
    // then tells.
    std::vector<int32_t> guess(n + 1, 0);
    for (int v = 1; v <= n; v++)
        guess[v] = (int32_t)std::min<size_t>(columns[v].longest, INT32_MAX);
    may_split =
        !s.single_pass && s.split_panels > 0 && ref.panels_at(guess) >= (size_t)s.split_panels;
}

void module_listing::set_up_variables() {
    l.ctx.single_pass = s.single_pass ? 1 : 0;
#ifndef __SANITIZE_ADDRESS__
    // Two blocks a row: from chunks, not an allocation each. The sanitizer
    // build keeps one allocation a block, so it still sees each one's bounds.
    l.pool.use_arena(true);
#endif
    tag_variable = tag_variable_of(shown);
    for (int v = 0; v <= n; v++)
        all[v] = v;
    use_map(all);
    // Numbers shown as written are numbers still: never wrapped or cut.
    for (int v = 1; v <= n; v++)
        fits_cells[v] = s.max_width > 0 && !columns[v].as_written;
    for (int v = 0; v < n; v++)
        in_order[v] = v;
    field_variable.assign(t.cols.size(), 0);
    for (int v = 1, last = -1; v <= n; v++) {
        const int field = shown.fields[v - 1];
        if (field < 0)
            continue;
        fields_in_order &= field > last;
        field_variable[(size_t)field] = v;
        last = field;
    }
    label_variable = tag_variable == 1 && n > 1 ? 2 : 1;
    // Which of the sums each variable's total cell shows, found once.
    for (int v = 1; v <= n; v++) {
        const int field = shown.fields[v - 1];
        const auto at = std::find(shown.summed.begin(), shown.summed.end(), field);
        if (v != share_variable && field >= 0 && at != shown.summed.end())
            total_slot[v] = (int)(at - shown.summed.begin());
    }
}

// How the reference host draws the pages, set once: it is made before the
// variables are described, so the row-number variable is found here too.
host_setup module_listing::reference_setup(const listing_sink &out) {
    host_setup setup;
    setup.pages = page_setup_for(s, shown, t, out);
    if (s.progress)
        setup.pages.on_listed = [this](long listed) { tell_progress(listed); };
    // A share of numbers shown as written turns stored texts into shares,
    // which a handle holding its text cannot become.
    setup.compact_handles =
        s.compact_handles && !s.trace && !(share_variable && columns[share_variable].as_written);
    setup.deferred_running = blocks != nullptr;
    setup.from_fields = s.from_fields;
    return setup;
}

void module_listing::set_up_reference_host() {
    size_t wide = 0; // values the store keeps in 64 bits
    for (int v = 1; v <= n; v++) {
        const column &c = columns[v];
        if (v != tag_variable && (c.type == 'f' || c.type == 'L' || v == share_variable))
            wide += (size_t)most_rows;
    }
    ref.reserve((size_t)most_rows * (size_t)n + 1, wide);
    if (!blocks)
        ref.lend(text.data(), t.packed);
}

void module_listing::describe(variable_descriptor &d, int v) {
    d = variable_descriptor();
    if (v == tag_variable) {
        d.type_code = ' '; // nothing stored
        return;
    }
    const column &c = columns[v];
    // The share column holds the same numbers until they become shares,
    // so its total is theirs, exactly.
    d.type_code = (uint8_t)c.type;
    // A fitted cell gains a line break at most for each character, or
    // the ellipsis.
    const size_t longest = s.max_width > 0 ? 2 * c.longest + 3 : c.longest;
    d.length = d.type_code == 'c' ? (uint32_t)std::max<size_t>(longest, 1) : 8;
    d.data_ref = &numbers[v];
    d.capture_direct = 1;
    if (v == share_variable) {
        // Known only once every row is in: deferred, and used, so the
        // module replays it before the second layout.
        d.deferral = -1;
        d.deferred_uses = 1;
    }
}

void module_listing::use_map(const std::vector<int> &m) {
    map = &m;
    const int32_t count = (int32_t)m.size() - 1;
    l.ctx.variable_count = count;
    l.ctx.row_slots = count;
    for (int k = 1; k <= count; k++)
        describe(l.var(k), m[k]);
}

int module_listing::run() {
    if (blocks)
        if (const int status = measure_blocks())
            return status;
    return pass_over_rows(pass::list);
}

int module_listing::measure_blocks() {
    if (const int status = pass_over_rows(pass::measure))
        return status;
    return share_variable ? pass_over_rows(pass::measure_shares) : (int)exit_ok;
}

int module_listing::passes_over_rows(bool in_blocks, bool share) {
    return in_blocks ? (share ? 3 : 2) : 1;
}

int module_listing::pass_over_rows(pass p) {
    now = p;
    if (rows && !rows->start(error))
        return exit_bad_input;
    if (blocks) {
        long_seen = 0;
        group_blocks = 0;
        if (share_variable)
            ref.set_deferred_total(share_variable, decimal_sum());
        share_sum.clear();
        share_group = 0;
        if (passes_done > 0) {
            ref.begin_listing();
            ref.set_group_line("");
            to_mark();
        }
    }
    passes_done++;
    sums = totals(shown.summed);
    group.assign(t.cols.size(), std::string());
    return list_pass();
}

// One pass over the rows, a capture each, a listing ended where a group or
// a block does. The whole table as it stands is stepped through here, the
// survey's packed rows in turn, with no source to ask.
int module_listing::list_pass() {
    const auto read_row = [this](int32_t tag) { return capture_read_row(tag); };
    if (rows)
        return list_rows([this] { return rows->next(row, error); }, read_row);
    packed_rows in(text.data(), t);
    if (walks_packed())
        return list_rows([] { return true; },
                         [this, &in](int32_t tag) {
                             listed_rows++;
                             return capture_packed(in, tag) != 0
                                        ? capture_failed("row " + std::to_string(tag))
                                        : (int)exit_ok;
                         });
    return list_rows(
        [this, &in] {
            in.next(row);
            return true;
        },
        read_row);
}

bool module_listing::walks_packed() const {
    return !rows && !may_split && shown.by.empty() && !totalled && map == &all && fields_in_order &&
           now == pass::list;
}

template <typename Next, typename Capture>
int module_listing::list_rows(Next next_row, Capture capture) {
    for (int32_t tag = 1; tag <= t.rows; tag++) {
        if (!next_row()) {
            if (error.empty())
                error = "the table has fewer rows than when it was first read";
            return exit_bad_input;
        }
        const bool new_group = starts_group(tag);
        if (new_group || (blocks && listed_rows == s.block_rows))
            if (const int status = start_listing(tag, new_group))
                return status;
        if (const int status = capture(tag))
            return status;
        if (s.progress && (tag & 1023) == 0)
            tell_progress(ref.rows_listed());
    }
    return end_listing(true, true);
}

inline bool module_listing::starts_group(int32_t tag) const {
    bool new_group = tag == 1;
    for (int j : shown.by)
        new_group |= row[j] != group[j];
    return new_group;
}

// The rows from `tag` on make a listing of their own: the one before ends,
// its group with it when `new_group`.
int module_listing::start_listing(int32_t tag, bool new_group) {
    if (tag > 1) {
        if (const int status = end_listing(new_group, false))
            return status;
        ref.begin_listing();
        if (new_group)
            sums.new_group();
    }
    if (new_group)
        start_group();
    if (!shown.by.empty() || blocks)
        to_mark();
    first_tag = tag;
    listed_rows = 0;
    kept.clear();
    return exit_ok;
}

void module_listing::start_group() {
    // Only the keys are compared, so only they are kept.
    for (int j : shown.by)
        group[(size_t)j].assign(row[(size_t)j]);
    // A group's widths are its own: those fixed for the blocks of a long
    // group before it must not keep this one's rows from being measured.
    ref.fix_widths({});
    if (!shown.by.empty()) {
        group_name(t, shown.by, row, group_line);
        ref.set_group_line(group_line);
        if (blocks && share_variable)
            ref.set_deferred_total(share_variable, decimal_sum());
    }
}

// The row as read, captured through the shown columns' field numbers; its
// fields kept too when the listing may be listed again by panels.
inline int module_listing::capture_read_row(int32_t tag) {
    if (blocks && listed_rows == 0) {
        // The block's texts are kept where they lie in the chunk it
        // starts in; the chunks before are done with.
        rows->drop_older();
        ref.lend(rows->held_text(), rows->held_size());
    }
    listed_rows++;
    if (now != pass::list)
        return measure_read_row(tag);
    if (may_split)
        return keep_read_row(tag);
    if (capture_row(row.data(), shown.fields.data(), tag) != 0)
        return capture_failed("row " + std::to_string(tag));
    if (totalled)
        sums.add(row);
    return exit_ok;
}

// A listing that may split keeps its rows' fields and only measures them:
// its layout then says whether it is listed by panels or captured whole.
int module_listing::keep_read_row(int32_t tag) {
    kept.resize(kept.size() + n);
    std::string_view *k = &kept[kept.size() - n];
    for (int v = 0; v < n; v++)
        if (shown.fields[v] >= 0)
            k[v] = row[shown.fields[v]];
    return measure_read_row(tag);
}

// The share pass measures only the share column; the others measure every
// other, and total the share column as the module's store would.
int module_listing::measure_read_row(int32_t tag) {
    if (now == pass::measure_shares) {
        measure_share(tag);
        return exit_ok;
    }
    if (const int status = measure_fields(tag))
        return status;
    decimal x;
    if (share_variable) {
        const std::string_view f = row[(size_t)shown.fields[share_variable - 1]];
        if (!f.empty() && meter.value_of(share_variable, f, x))
            share_sum.add(x);
    }
    if (totalled)
        sums.add(row);
    return exit_ok;
}

// Each field as capture_row hands it over: an empty one is the missing
// value, stored already; a text column's cells fitted to --max-width.
int module_listing::measure_fields(int32_t tag) {
    const int *const at = shown.fields.data();
    for (int v = 1; v <= n; v++) {
        if (v == tag_variable || v == share_variable)
            continue;
        const std::string_view f = row[(size_t)at[v - 1]];
        if (f.empty())
            continue;
        const char type = columns[v].type;
        if (type != 'c') {
            meter.number(v, type, f);
            continue;
        }
        std::string_view shown = f;
        if (fits_cells[v] && fit_cell(f.data(), f.size(), s.max_width, s.cut, fitted[v])) {
            if (fitted[v].size() >= most_cell_lines && too_tall(v, tag))
                return capture_failed("row " + std::to_string(tag));
            shown = fitted[v];
        }
        meter.text(v, shown, l.var(v).length);
    }
    return exit_ok;
}

// A share's width is known only in a long group, whose total the first
// pass found; any other group's blocks measure themselves.
void module_listing::measure_share(int32_t tag) {
    while (share_group < long_groups.size() && tag > long_groups[share_group].last_tag)
        share_group++;
    if (share_group == long_groups.size() || tag < long_groups[share_group].first_tag)
        return;
    measure_share(row[(size_t)shown.fields[share_variable - 1]],
                  long_groups[share_group].share_total);
}

void module_listing::measure_share(std::string_view field, const decimal_sum &total) {
    decimal x;
    if (!field.empty() && meter.value_of(share_variable, field, x))
        meter.share(share_variable, x, total);
}

// One capture of a row, each value where its descriptor points. An empty
// field keeps the store's missing value (access 3: the module takes the
// handle as it stands).
int32_t module_listing::capture_row(const std::string_view *fields, const int *at, int32_t tag) {
    // Held in locals: a store through a descriptor could alias the
    // vectors' own pointers.
    const int *const m = map->data();
    const int count = (int)map->size() - 1;
    variable_descriptor *const vars = l.ctx.variables;
    uint64_t *const number = numbers.data();
    field_read *const read = ref.fields_read();
    for (int k = 1; k <= count; k++) {
        const int v = m[k];
        if (v == tag_variable)
            continue;
        const std::string_view f = fields[at[v - 1]];
        variable_descriptor &d = vars[k];
        if (f.empty()) {
            d.access = access_held;
            d.value_handle = ref.missing_handle();
            continue;
        }
        d.access = access_direct;
        if (d.type_code == 'c') {
            if (!capture_text(d, read[k], v, f.data(), f.size(), tag))
                return -1;
        } else {
            read_field((char)d.type_code, f.data(), f.size(), number[v]);
            if (d.type_code != 'i') // a real or 64 bits: the host may keep its digits
                read[k] = {f.data(), (uint32_t)f.size(), number[v]};
        }
    }
    return enter(&host::image::zprls, tag);
}

// The next row captured as its fields are found in the packed text, each
// one's end where its text, or its number, stops: as capture_row captures
// it, the variables being the table's own in field order.
LH_NUMBERS int32_t module_listing::capture_packed(packed_rows &in, int32_t tag) {
    size_t have;
    const char *p = in.start_row(have);
    const char *const end = in.text_end();
    const int *const var = field_variable.data();
    const size_t count = field_variable.size();
    variable_descriptor *const vars = l.ctx.variables;
    uint64_t *const number = numbers.data();
    field_read *const read = ref.fields_read();
    const uint32_t missing_handle = ref.missing_handle();
    const auto missing = [vars, missing_handle](int v) {
        vars[v].access = access_held;
        vars[v].value_handle = missing_handle;
    };
    for (size_t j = 0; j < have; j++) {
        while (*p == csv_reader::filler)
            p++;
        const int v = var[j];
        size_t size = 0;
        if (v == 0) {
            size = (size_t)(nul_at_or_after(p, end) - p);
        } else if (*p == '\0') {
            missing(v);
        } else if (vars[v].type_code == 'c') {
            vars[v].access = access_direct;
            size = (size_t)(nul_at_or_after(p, end) - p);
            if (!capture_text(vars[v], read[v], v, p, size, tag))
                return -1;
        } else {
            vars[v].access = access_direct;
            size = read_usual_field((char)vars[v].type_code, p, number[v]);
            if (vars[v].type_code != 'i')
                read[v] = {p, (uint32_t)size, number[v]};
        }
        p += size + 1;
    }
    for (size_t j = have; j < count; j++)
        if (var[j] != 0)
            missing(var[j]);
    in.end_row(p);
    return enter(&host::image::zprls, tag);
}

// A text cell where it lies, NUL-terminated in the table, or fitted to
// --max-width in a copy, which the store copies; false when that refuses
// the row.
inline bool module_listing::capture_text(variable_descriptor &d, field_read &r, int v,
                                         const char *f, size_t size, int32_t tag) {
    d.data_ref = f;
    r = {f, (uint32_t)size, 0};
    if (fits_cells[v] && fit_cell(f, size, s.max_width, s.cut, fitted[v])) {
        if (fitted[v].size() >= most_cell_lines && too_tall(v, tag))
            return false;
        d.data_ref = fitted[v].c_str();
    }
    return true;
}

// A total row: every cell text, blank but the first key not numbering rows,
// which names the row, and the summed columns. Its tag is 0. The rows'
// descriptors are put back as they were once the total is in.
int32_t module_listing::capture_total(bool all_rows) {
    const long rows = all_rows ? sums.all_rows() : sums.group_rows();
    const int *const m = map->data();
    const int count = (int)map->size() - 1;
    variable_descriptor *const vars = l.ctx.variables;
    // A blank cell is an empty text the store holds already: no store call.
    const uint32_t empty = ref.empty_handle();
    const int *const slot = total_slot.data();
    const int label = label_variable, tag = tag_variable;
    row_descriptor *const kept = saved.data();
    for (int k = 1; k <= count; k++) {
        const int v = m[k];
        if (v == tag)
            continue;
        const std::string &cell = cells[v];
        // Most cells of a total are blank: known so without a call.
        const bool blank = (v != label && slot[v] < 0) || !total_cell(v, all_rows, rows);
        variable_descriptor &d = vars[k];
        kept[k] = {d.type_code, d.length, d.data_ref};
        d.type_code = 'c';
        if (blank && empty != 0) {
            d.access = access_held;
            d.value_handle = empty;
            continue;
        }
        d.access = access_direct;
        d.data_ref = cell.c_str();
        d.length = (uint32_t)std::max<size_t>(cell.size(), 1);
    }
    const int32_t captured = enter(&host::image::zprls, 0);
    for (int k = 1; k <= count; k++) {
        if (m[k] == tag)
            continue;
        variable_descriptor &d = vars[k];
        d.type_code = kept[k].type_code;
        d.length = kept[k].length;
        d.data_ref = kept[k].data_ref;
    }
    return captured;
}

// Variable v's cell of a total row, in cells[v]; false for a blank one.
bool module_listing::total_cell(int v, bool all_rows, long rows) {
    if (v == label_variable)
        total_label(all_rows, rows, cells[v]);
    else if (total_slot[v] >= 0)
        sums.total_text((size_t)total_slot[v], all_rows, columns[v], cells[v]);
    else
        return false;
    return true;
}

// A total row in the pass that measures: its cells as capture_total
// hands them over. A share column's cells are not its shares: not measured.
void module_listing::measure_totals(bool group_ends, bool last) {
    if (totalled && group_ends && !shown.by.empty())
        measure_total(false);
    if (totalled && last)
        measure_total(true);
}

void module_listing::measure_total(bool all_rows) {
    const long rows = all_rows ? sums.all_rows() : sums.group_rows();
    for (int v = 1; v <= n; v++)
        if (v != tag_variable && v != share_variable && total_cell(v, all_rows, rows))
            meter.text(v, cells[v], (uint32_t)std::max<size_t>(cells[v].size(), 1));
}

// The label cell, made in a buffer and kept in one step: its room is kept
// from row to row.
void module_listing::total_label(bool all_rows, long rows, std::string &cell) const {
    static constexpr char group_word[] = "sum of", all_word[] = "total", count_word[] = ", N = ";
    char buf[sizeof group_word + sizeof count_word + 24];
    const size_t word = all_rows ? sizeof all_word - 1 : sizeof group_word - 1;
    memcpy(buf, all_rows ? all_word : group_word, word);
    char *end = buf + word;
    if (s.count) {
        memcpy(end, count_word, sizeof count_word - 1);
        end = std::to_chars(end + sizeof count_word - 1, buf + sizeof buf, rows).ptr;
    }
    // From group to group the label is mostly the same: kept as it is.
    const size_t size = (size_t)(end - buf);
    if (cell.size() != size || memcmp(cell.data(), buf, size) != 0)
        cell.assign(buf, size);
}

// A block that ends inside its group has no total yet.
int module_listing::capture_totals(bool group_ends, bool last) {
    if (totalled) {
        if (group_ends && !shown.by.empty() && capture_total(false) != 0)
            return capture_failed("the group's total row");
        if (last && capture_total(true) != 0)
            return capture_failed("the total row");
    }
    return exit_ok;
}

// A cell wrapped to more lines than a cell holds would lose the rest: the
// row is refused before the module sees it.
bool module_listing::too_tall(int v, int32_t tag) {
    const std::string &cell = fitted[v];
    if (1 + std::count(cell.begin(), cell.end(), '\n') <= most_cell_lines)
        return false;
    refused = "row " + std::to_string(tag) + ", column " + quoted_name(columns[v].name) +
              ": wrapped to --max-width " + std::to_string(s.max_width) +
              ", the cell takes more than " + std::to_string(most_cell_lines) +
              " lines, the most a cell holds";
    return true;
}

// A module failure at capture; the listing is released. The capture's
// failure is the one to report, so the release's own is not taken.
int module_listing::capture_failed(const std::string &what) {
    if (!refused.empty()) {
        error = refused;
        image.zprlsf(&l.ctx);
        return exit_bad_input;
    }
    error =
        "the module failed to capture " + what + " (status byte " + status_text(l.ctx.status) + ")";
    image.zprlsf(&l.ctx);
    if (l.pool.exhausted) // a block for the row found no memory
        throw std::bad_alloc();
    return exit_module_failed;
}

// Ends one listing (the table's, a group's or a block's): finished, paged
// out and released, or, in a pass that measures, only measured.
int module_listing::end_listing(bool group_ends, bool last) {
    if (now != pass::list)
        return measure(group_ends, last);
    if (may_split)
        return lay_out_kept(group_ends, last);
    if (const int status = capture_totals(group_ends, last))
        return status;
    long_group *g = long_group_of(group_ends);
    ref.fix_widths(g ? g->widths : std::vector<int32_t>());
    group_blocks = group_ends ? 0 : group_blocks + 1;
    return finish_page_out_release(last);
}

// The long group this listing is a block of, with its share total; null
// for a listing that is a whole group, or the whole table.
module_listing::long_group *module_listing::long_group_of(bool group_ends) {
    if (!blocks || (group_ends && group_blocks == 0))
        return nullptr;
    if (group_blocks == 0) {
        if (now == pass::measure)
            long_groups.push_back({std::vector<int32_t>(n + 1, 0), {}, first_tag, (int32_t)t.rows});
        long_seen++;
    }
    long_group *g = &long_groups[long_seen - 1];
    if (now == pass::measure && group_ends) {
        g->share_total = share_sum;
        g->last_tag = first_tag + listed_rows - 1;
    }
    if (share_variable && now != pass::measure)
        ref.set_deferred_total(share_variable, g->share_total);
    return g;
}

// A block in a pass that measures, its totals measured with its rows: its
// widths kept for its long group. The share pass adds the share column's
// to the widths the first kept.
int module_listing::measure(bool group_ends, bool last) {
    if (now == pass::measure)
        measure_totals(group_ends, last);
    if (long_group *g = long_group_of(group_ends)) {
        const std::vector<int32_t> &w = meter.widths(n);
        for (int v = 1; v <= n; v++)
            g->widths[v] = std::max(g->widths[v], w[v]);
    }
    group_blocks = group_ends ? 0 : group_blocks + 1;
    if (group_ends)
        share_sum.clear();
    meter.begin();
    return exit_ok;
}

int module_listing::finish_page_out_release(bool last) {
    const int32_t result = enter(&host::image::zprlsep, options);
    end_document(result, last);
    return report(result);
}

// A listing that may split, laid out from its kept rows' fields as the
// module's finish lays it out from their capture: listed by panels when
// they are enough, else captured now and listed whole. A long group's
// widths and share total are its own, kept from the passes that measure.
int module_listing::lay_out_kept(bool group_ends, bool last) {
    measure_totals(group_ends, last);
    long_group *g = long_group_of(group_ends);
    const std::vector<int32_t> fixed = g ? g->widths : std::vector<int32_t>();
    ref.fix_widths(fixed);
    group_blocks = group_ends ? 0 : group_blocks + 1;
    split_share_total = g ? g->share_total : share_sum;
    for (int32_t i = 0; share_variable && !g && i < listed_rows; i++)
        measure_share(kept[(size_t)i * n + (size_t)(share_variable - 1)], split_share_total);
    split_panels = meter.panels(n, fixed);
    split_widths = meter.widths();
    meter.begin();
    share_sum.clear();
    if ((int32_t)split_panels.size() >= s.split_panels)
        return list_panels(group_ends, last);
    if (const int status = capture_kept())
        return status;
    if (const int status = capture_totals(group_ends, last))
        return status;
    // The captures added to a long group's total, which is set again.
    if (g && share_variable)
        ref.set_deferred_total(share_variable, g->share_total);
    return finish_page_out_release(last);
}

int module_listing::capture_kept() {
    for (int32_t i = 0; i < listed_rows; i++)
        if (capture_row(&kept[(size_t)i * n], in_order.data(), first_tag + i) != 0)
            return capture_failed("row " + std::to_string(first_tag + i));
    return exit_ok;
}

// A wide listing: page output substitutes every variable of every row for
// each panel, so P panels of a wide table cost P times its cells. Once the
// layout is known, each panel is listed again as a listing of its own, of
// the key columns and that panel's columns, with the same widths and the
// pages numbered on: the same bytes, each cell substituted once a panel.
int module_listing::list_panels(bool group_ends, bool last) {
    int status = exit_ok;
    for (int32_t p = 0; p < (int32_t)split_panels.size() && status == exit_ok; p++)
        status = list_panel(p, group_ends, last);
    ref.fix_widths({});
    ref.as_panels_of(0, 0);
    ref.begin_listing(columns);
    use_map(all);
    if (share_variable)
        ref.set_deferred_total(share_variable, split_share_total);
    return status;
}

// Panel p + 1 as a listing of its own: the kept rows captured again, only
// its variables described, at the widths the whole layout gave them.
int module_listing::list_panel(int32_t p, bool group_ends, bool last) {
    const int32_t count = (int32_t)split_panels.size();
    panel_map.assign(1, 0);
    panel_map.insert(panel_map.end(), split_panels[p].begin(), split_panels[p].end());
    std::vector<column> cols(panel_map.size());
    std::vector<int32_t> fixed(panel_map.size(), 0);
    for (size_t k = 1; k < panel_map.size(); k++) {
        cols[k] = columns[panel_map[k]];
        fixed[k] = split_widths[panel_map[k]];
    }
    ref.fix_widths(fixed);
    ref.begin_listing(cols);
    ref.as_panels_of(p, count);
    use_map(panel_map);
    to_mark();
    if (const int status = capture_kept())
        return status;
    if (const int status = capture_totals(group_ends, last))
        return status;
    for (size_t k = 1; k < panel_map.size(); k++)
        if (panel_map[k] == share_variable)
            ref.set_deferred_total((int)k, split_share_total);
    const int32_t result = enter(&host::image::zprlsep, options);
    if (p == count - 1)
        end_document(result, last);
    return report(result);
}

// The module's messages, and what the listing's result says. A pass that
// measures blocks says nothing: the one that lists says it.
int module_listing::report(int32_t result, bool quiet) {
    if (!quiet)
        for (const std::string &m : ref.messages())
            fprintf(stderr, "listing-host: module message: %s\n", visible(m).c_str());
    ref.clear_messages();
    if (!ref.sink_error().empty()) {
        error = ref.sink_error();
        return (int)exit_bad_input;
    }
    if (result < 0) {
        error = "the module reported the listing as failed (result " + std::to_string(result) +
                ", status byte " + status_text(l.ctx.status) + ")";
        return (int)exit_module_failed;
    }
    return (int)exit_ok;
}

void module_listing::end_document(int32_t result, bool last) {
    if (result >= 0 && last && ref.sink_error().empty())
        ref.end_document();
}

// Rows read so far are those of the listings before and this one's: a
// listing's page output tells of rows read no further than its own.
void module_listing::tell_progress(long listed) const {
    // A sort in blocks reads the table once before.
    const int before = rows ? rows->passes_before() : 0;
    s.progress(first_tag + listed_rows - 1, listed, t.rows, passes_done + before,
               pass_count + before);
}

void module_listing::to_mark() {
    l.ctx.pending_mark_a = mark_a;
    l.ctx.pending_mark_b = mark_b;
}

} // namespace lh
