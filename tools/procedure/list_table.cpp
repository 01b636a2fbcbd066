// The listing procedure of listing-host: survey the table, describe the
// columns to the module, feed it every row, then finish, print and release
// in one call.
#include "procedure/list_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "procedure/column_list.h"
#include "procedure/column_ref.h"
#include "procedure/totals.h"
#include "reading/csv.h"
#include "reading/encoding.h"
#include "reference_host/reference_host.h"
#include "rendering/fit_cell.h"
#include "rendering/number_text.h"
#include "rendering/render.h"
#include "rendering/terminal_text.h"
#include "survey/chunked_rows.h"
#include "survey/decimal.h"
#include "survey/survey.h"

namespace lh {

namespace {

std::string wide_number(uint64_t bits, bool real) {
    if (!real)
        return lh::number_text((int64_t)bits);
    double d;
    memcpy(&d, &bits, sizeof d);
    return lh::number_text(d);
}

// One line for a trace: "190/20 entry_check(ctx, "zprls") = 0".
std::string trace_line(const host::call &c) {
    const host::routine_info &ri = host::info(c.id);
    std::string s;
    if (ri.module >= 0)
        s = std::to_string(ri.module) + "/" + std::to_string(ri.number) + " ";
    host::render_options how;
    how.wide = wide_number;
    how.live = true; // a trace sees each call while it runs
    // Its texts show as the listing shows text, escapes and all.
    how.escape = [](std::string &out, const char *p, size_t n) {
        lh::append_visible(out, p, n, false);
    };
    return s + host::render(c, how);
}

std::string status_text(uint8_t status) {
    char buf[8];
    snprintf(buf, sizeof buf, "0x%02x", status);
    return buf;
}

// The module has returned: an exception kept while it ran goes on now.
void take_pending(host::process &host) {
    if (std::exception_ptr e = host.pending_exception) {
        host.pending_exception = nullptr;
        std::rethrow_exception(e);
    }
}

std::string listing_title(const settings &s) {
    return s.input.empty() || s.input == "-" ? "(stdin)"
                                             : s.input.substr(s.input.find_last_of("/\\") + 1);
}

// The table's columns as the listing shows them: the key columns first, in
// their order, then the other columns chosen; each a field index of a row,
// or -1 for the row number.
struct shown_columns {
    std::vector<int> fields;
    int keys = 1;
    std::vector<int> by; // the group's columns, shown on its pages' group line
};

bool choose_columns(const settings &s, const lh::table_shape &t, shown_columns &shown,
                    std::string &error) {
    std::vector<int> chosen, keys;
    if (!s.by.empty() && !lh::read_column_list(t, s.by, "--by", shown.by, error))
        return false;
    if (s.columns.empty()) {
        for (size_t j = 0; j < t.cols.size(); j++)
            chosen.push_back((int)j);
    } else if (!lh::read_column_list(t, s.columns, "--columns", chosen, error)) {
        return false;
    }
    if (!s.key.empty() && !lh::read_column_list(t, s.key, "--key", keys, error))
        return false;
    // The group line names the by-columns: no panel repeats them.
    auto by = [&shown](int j) {
        return std::find(shown.by.begin(), shown.by.end(), j) != shown.by.end();
    };
    chosen.erase(std::remove_if(chosen.begin(), chosen.end(), by), chosen.end());
    keys.erase(std::remove_if(keys.begin(), keys.end(), by), keys.end());
    if (keys.empty() && chosen.empty()) {
        error = "--by: no column is left to show beside the groups' columns";
        return false;
    }
    if (keys.empty())
        keys.assign(chosen.begin(), chosen.begin() + 1);
    shown.fields.clear();
    if (s.number)
        shown.fields.push_back(-1);
    shown.fields.insert(shown.fields.end(), keys.begin(), keys.end());
    shown.keys = (int)shown.fields.size();
    for (int j : chosen) // a key is never repeated inside a panel
        if (std::find(keys.begin(), keys.end(), j) == keys.end())
            shown.fields.push_back(j);
    return true;
}

// --label NAME=TEXT for each label, on the columns as the survey named them.
bool apply_labels(const settings &s, lh::table_shape &t, std::string &error) {
    for (const std::string &l : s.labels) {
        const size_t eq = l.find('=');
        std::string why;
        const int j = lh::resolve_column(t.cols, l.substr(0, eq), why);
        if (j < 0) {
            error = "--label: " + why;
            return false;
        }
        t.cols[j].name = l.substr(eq + 1);
    }
    return true;
}

// The columns of --sum: numeric, shown, and no key, whose first place
// names the total row.
bool choose_sums(const settings &s, const lh::table_shape &t, const shown_columns &shown,
                 std::vector<int> &summed, std::string &error) {
    if (!lh::read_column_list(t, s.sum, "--sum", summed, error))
        return false;
    for (int j : summed) {
        const lh::column &c = t.cols[j];
        const std::string name = "--sum: column " + lh::quoted_name(c.name);
        if (c.as_written) {
            error = name + " is shown as text, as written: a double would change one of its "
                           "values, so it cannot be summed";
            return false;
        }
        if (c.type == 'c') {
            error = name + " is not numeric";
            return false;
        }
        const auto at = std::find(shown.fields.begin(), shown.fields.end(), j);
        if (at == shown.fields.end() || at - shown.fields.begin() < shown.keys) {
            error = name + " is not shown beside the key columns";
            return false;
        }
    }
    return true;
}

// "region=North Fells, opened=1931": the group's values as written.
std::string group_name(const lh::table_shape &t, const std::vector<int> &by,
                       const std::vector<std::string_view> &row) {
    std::string line;
    for (int j : by) {
        if (!line.empty())
            line += ", ";
        line += t.cols[j].name + "=" + (row[j].empty() ? std::string("-") : std::string(row[j]));
    }
    return line;
}

// The pages as the options set them; the text goes to `out`.
lh::page_setup page_setup_for(const settings &s, const shown_columns &shown,
                              const lh::table_shape &t, const listing_sink &out) {
    lh::page_setup p;
    p.line_width = s.line_width;
    p.title = listing_title(s);
    p.titles = s.titles;
    p.footnotes = s.footnotes;
    p.key_count = shown.keys;
    for (size_t k = 0; k < shown.fields.size(); k++)
        if (shown.fields[k] < 0) // the row number: the tags the module hands back
            p.tag_variable = (int)k + 1;
    p.largest_tag = (int32_t)t.rows;
    p.renderer = lh::renderer_for(s.format, s.output);
    p.sink = out;
    if (s.progress)
        p.on_listed = [&s, &t](long listed) { s.progress(t.rows, listed, t.rows); };
    return p;
}

// `table`, when not null, is the table as a UTF-8 file, listed in blocks of
// s.block_rows rows; `text` is then unused.
int list_table(const settings &s, std::string text, FILE *table, const listing_sink &out,
               std::string &error, const std::function<void(host::process &)> &adjust) {
    lh::table_shape t;
    lh::table_form form;
    form.delimiter = table_delimiter(s);
    form.header = !s.no_header;
    const lh::read_rules rules{s.missing, s.pad_short_rows};
    std::unique_ptr<lh::chunked_rows> blocks;
    if (table) {
        blocks = std::make_unique<lh::chunked_rows>(table, form, rules, s.block_rows);
        if (!blocks->survey(t, error))
            return exit_bad_input;
    } else {
        if (!lh::to_utf8(text, s.encoding, error))
            return exit_bad_input;
        if (!lh::survey(text, t, rules, error, form))
            return exit_bad_input;
    }
    // Rows a listing holds at most: a block's, or the whole table's.
    const long most_rows = blocks ? std::min<long>(t.rows, s.block_rows) : t.rows;
    shown_columns shown;
    if (!choose_columns(s, t, shown, error))
        return exit_bad_input;
    int share_of = -1;
    if (!s.share.empty()) {
        share_of = lh::resolve_column(t.cols, s.share, error);
        if (share_of < 0) {
            error = "--share: " + error;
            return exit_bad_input;
        }
        // With no rows there is nothing to be numeric yet.
        if (t.cols[share_of].type == 'c' && t.rows > 0) {
            error = "--share: column " + lh::quoted_name(t.cols[share_of].name) + " is not numeric";
            return exit_bad_input;
        }
    }

    std::vector<int> summed;
    if (!s.sum.empty() && !choose_sums(s, t, shown, summed, error))
        return exit_bad_input;
    if (!apply_labels(s, t, error))
        return exit_bad_input;
    if (share_of >= 0)
        shown.fields.push_back(share_of);
    const int n = (int)shown.fields.size();
    const int share_variable = share_of >= 0 ? n : 0;
    lh::column row_number;
    row_number.name = "#";
    row_number.format = 'i';
    host::process host;
    host.recording = false; // a big table would fill the log; the trace sees every call
    // Untraced, a call goes straight to its routine; a trace sees the
    // registers as the module set them.
    host.call_directly(!s.trace);
    if (s.trace)
        host.trace = [](const host::call &c) {
            std::string line = trace_line(c) + "\n";
            fputs(line.c_str(), stderr);
        };
    std::unique_ptr<host::image> image;
    try {
        image = std::make_unique<host::image>(host, image_path(s.image));
    } catch (const std::runtime_error &e) {
        error = std::string("cannot load the module: ") + e.what();
        return exit_bad_input;
    }
    take_pending(host);
    if (!image->vector) {
        error = "cannot load the module: " +
                (s.image.empty() ? image->default_path() : image_path(s.image)) +
                " is not a lumzprls image: its init routine registered no entries";
        return exit_bad_input;
    }

    std::vector<lh::column> columns(n + 1);
    for (int v = 1; v <= n; v++) {
        const int field = shown.fields[v - 1];
        columns[v] = field < 0 ? row_number : t.cols[field];
        if (v == share_variable)
            columns[v].name = "share of " + columns[v].name;
    }
    // The module's pages need a row list: the headings alone are drawn here.
    if (t.rows == 0)
        return lh::headings_page(page_setup_for(s, shown, t, out), columns, s.options, error)
                   ? exit_ok
                   : exit_bad_input;

    host::listing l(n, s.page_lines);
    l.ctx.single_pass = s.single_pass ? 1 : 0;
#ifndef __SANITIZE_ADDRESS__
    // Two blocks a row: from chunks, not an allocation each. The sanitizer
    // build keeps one allocation a block, so it still sees each one's bounds.
    l.pool.use_arena(true);
#endif
    // Numbers are put in these for the module to read; text cells point
    // into the table itself.
    std::vector<uint64_t> numbers(n + 1);
    size_t wide = 0; // values the store keeps in 64 bits
    int tag_variable = 0;
    for (int v = 1; v <= n; v++) {
        const lh::column &c = columns[v];
        if (shown.fields[v - 1] < 0)
            tag_variable = v; // shown from the row tag the module hands back
        else if (c.type == 'f' || c.type == 'L' || v == share_variable)
            wide += (size_t)most_rows;
    }
    // Listing variable k shows variable map[k] of the table's listing
    // (element 0 unused): the table's own maps each to itself, a listing
    // of some of its panels to those panels' variables.
    std::vector<int> all(n + 1);
    for (int v = 0; v <= n; v++)
        all[v] = v;
    const std::vector<int> *map = &all;
    auto describe = [&](variable_descriptor &d, int v) {
        d = variable_descriptor();
        if (v == tag_variable) {
            d.type_code = ' '; // nothing stored
            return;
        }
        const lh::column &c = columns[v];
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
    };
    auto use_map = [&](const std::vector<int> &m) {
        map = &m;
        const int32_t count = (int32_t)m.size() - 1;
        l.ctx.variable_count = count;
        l.ctx.row_slots = count;
        for (int k = 1; k <= count; k++)
            describe(l.var(k), m[k]);
    };
    use_map(all);
    lh::host_setup setup;
    setup.pages = page_setup_for(s, shown, t, out);
    setup.compact_handles = s.compact_handles && !s.trace;
    setup.deferred_running = blocks != nullptr;
    lh::reference_host ref(host, l, columns, std::move(setup));
    ref.reserve((size_t)most_rows * (size_t)n + 1, wide);
    if (!blocks)
        ref.lend(text.data(), t.packed);
    if (adjust)
        adjust(host);

    // A module failure at capture; the listing is released.
    auto capture_failed = [&](const std::string &row) -> int {
        error = "the module failed to capture " + row + " (status byte " +
                status_text(l.ctx.status) + ")";
        image->zprlsf(&l.ctx);
        if (l.pool.exhausted) // a block for the row found no memory
            throw std::bad_alloc();
        return exit_module_failed;
    };

    // One capture of a row, each value where its descriptor points. An
    // empty field keeps the store's missing value (access 3: the module
    // takes the handle as it stands).
    std::vector<std::string> fitted(n + 1); // cells wider than --max-width, as shown
    // Numbers shown as written are numbers still: never wrapped or cut.
    std::vector<char> fits_cells(n + 1);
    for (int v = 1; v <= n; v++)
        fits_cells[v] = s.max_width > 0 && !columns[v].as_written;
    // Variable v's field is fields[at[v - 1]]: a row as read, through the
    // shown columns' field numbers, or a kept row, through `in_order`.
    std::vector<int> in_order(n);
    for (int v = 0; v < n; v++)
        in_order[v] = v;
    auto capture_row = [&](const std::string_view *fields, const int *at, int32_t tag) {
        // Held in locals: a store through a descriptor could alias the
        // vectors' own pointers.
        const int *const m = map->data();
        const int count = (int)map->size() - 1;
        variable_descriptor *const vars = l.ctx.variables;
        uint64_t *const number = numbers.data();
        const char *const fits = fits_cells.data();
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
                // NUL-terminated in the table, or in its fitted copy, which
                // the store copies.
                d.data_ref =
                    fits[v] && lh::fit_cell(f.data(), f.size(), s.max_width, s.cut, fitted[v])
                        ? fitted[v].c_str()
                        : f.data();
            } else {
                lh::read_field((char)d.type_code, f.data(), f.size(), number[v]);
            }
        }
        const int32_t captured = image->zprls(&l.ctx, tag);
        take_pending(host);
        return captured;
    };

    // A total row: every cell text, blank but the first key not numbering
    // rows, which names the row, and the summed columns. Its tag is 0.
    lh::totals sums(summed);
    const bool totalled = !summed.empty() || s.count;
    const int label_variable = tag_variable == 1 && n > 1 ? 2 : 1;
    std::vector<std::string> cells(n + 1);
    auto capture_total = [&](bool all_rows) {
        const long rows = all_rows ? sums.all_rows() : sums.group_rows();
        const std::vector<int> &m = *map;
        const int count = (int)m.size() - 1;
        for (int k = 1; k <= count; k++) {
            const int v = m[k];
            const int field = shown.fields[v - 1];
            cells[v].clear();
            if (v == label_variable)
                cells[v] = std::string(all_rows ? "total" : "sum of") +
                           (s.count ? ", N = " + std::to_string(rows) : "");
            else if (v != share_variable && field >= 0 &&
                     std::find(summed.begin(), summed.end(), field) != summed.end())
                cells[v] = lh::total_text(
                    all_rows ? sums.all_total(field) : sums.group_total(field), columns[v]);
        }
        // The rows' descriptors, put back as they were once the total is in.
        std::vector<variable_descriptor> rows_d(count + 1);
        for (int k = 1; k <= count; k++) {
            variable_descriptor &d = l.var(k);
            if (m[k] == tag_variable)
                continue;
            rows_d[k] = d;
            d.type_code = 'c';
            d.access = access_direct;
            d.data_ref = cells[m[k]].c_str();
            d.length = (uint32_t)std::max<size_t>(cells[m[k]].size(), 1);
        }
        const int32_t captured = image->zprls(&l.ctx, 0);
        take_pending(host);
        for (int k = 1; k <= count; k++) {
            variable_descriptor &d = l.var(k);
            if (m[k] == tag_variable)
                continue;
            d.type_code = rows_d[k].type_code;
            d.length = rows_d[k].length;
            d.data_ref = rows_d[k].data_ref;
        }
        return captured;
    };
    // A block that ends inside its group has no total yet.
    auto capture_totals = [&](bool group_ends, bool last) -> int {
        if (totalled) {
            if (group_ends && !shown.by.empty() && capture_total(false) != 0)
                return capture_failed("the group's total row");
            if (last && capture_total(true) != 0)
                return capture_failed("the total row");
        }
        return exit_ok;
    };

    // The module's messages, and what the listing's result says. A pass
    // that measures blocks says nothing: the one that lists says it.
    auto report = [&](int32_t result, bool quiet = false) -> int {
        if (!quiet)
            for (const std::string &m : ref.messages())
                fprintf(stderr, "listing-host: module message: %s\n", lh::visible(m).c_str());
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
    };
    const char *options = s.has_options ? s.options.c_str() : nullptr;
    auto end_document = [&](int32_t result, bool last) {
        if (result >= 0 && last && ref.sink_error().empty())
            ref.end_document();
    };

    // Every group's (and block's) rows go back to the mark the pool had
    // before the first: the pool holds one listing at a time.
    uint32_t mark_a = 0, mark_b = 0;
    l.pool.mark(&mark_a, &mark_b);
    auto to_mark = [&] {
        l.ctx.pending_mark_a = mark_a;
        l.ctx.pending_mark_b = mark_b;
    };

    std::vector<std::string_view> row;
    std::vector<std::string> group; // its values outlive the chunk they came from
    // A listing that will not reach split_panels panels is finished in one
    // call; one that may keeps its rows' fields, so that a panel listed
    // again reads only its own. The guess takes each column as wide as its
    // longest field; the finish then tells.
    std::vector<int32_t> guess(n + 1, 0);
    for (int v = 1; v <= n; v++)
        guess[v] = (int32_t)std::min<size_t>(columns[v].longest, INT32_MAX);
    const bool may_split =
        !s.single_pass && s.split_panels > 0 && ref.panels_at(guess) >= (size_t)s.split_panels;
    std::vector<std::string_view> kept;
    int32_t first_tag = 1, listed_rows = 0; // the listing being captured: its rows from first_tag

    // A wide listing: page output substitutes every variable of every row
    // for each panel, so P panels of a wide table cost P times its cells.
    // Once the layout is known, each panel is listed again as a listing of
    // its own, of the key columns and that panel's columns, with the same
    // widths and the pages numbered on: the same bytes, each cell
    // substituted once a panel.
    auto list_panels = [&](bool group_ends, bool last) -> int {
        const std::vector<std::vector<int>> panels = ref.panels();
        const std::vector<int32_t> widths = ref.widths();
        // In blocks the share's total may be more than these rows': each
        // panel's listing is given the one this finish used.
        const lh::decimal_sum share_total =
            share_variable ? ref.deferred_total(share_variable) : lh::decimal_sum();
        const int32_t count = (int32_t)panels.size();
        std::vector<int> m;
        int status = exit_ok;
        for (int32_t p = 0; p < count && status == exit_ok; p++) {
            m.assign(1, 0);
            m.insert(m.end(), panels[p].begin(), panels[p].end());
            std::vector<lh::column> cols(m.size());
            std::vector<int32_t> fixed(m.size(), 0);
            for (size_t k = 1; k < m.size(); k++) {
                cols[k] = columns[m[k]];
                fixed[k] = widths[m[k]];
            }
            ref.fix_widths(fixed);
            ref.begin_listing(cols);
            ref.as_panels_of(p, count);
            use_map(m);
            to_mark();
            for (int32_t i = 0; i < listed_rows; i++)
                if (capture_row(&kept[(size_t)i * n], in_order.data(), first_tag + i) != 0)
                    return capture_failed("row " + std::to_string(first_tag + i));
            if ((status = capture_totals(group_ends, last)) != exit_ok)
                return status;
            for (size_t k = 1; k < m.size(); k++)
                if (m[k] == share_variable)
                    ref.set_deferred_total((int)k, share_total);
            const int32_t result = image->zprlsep(&l.ctx, options);
            take_pending(host);
            if (p == count - 1)
                end_document(result, last);
            status = report(result);
        }
        ref.fix_widths({});
        ref.as_panels_of(0, 0);
        ref.begin_listing(columns);
        use_map(all);
        if (share_variable)
            ref.set_deferred_total(share_variable, share_total);
        return status;
    };

    // In blocks, the listing passes are first gone through to measure: each
    // block is finished and released unprinted, and the widest width of each
    // variable is kept for the pages. A share's total is the whole table's,
    // so its widths are measured once more with that total.
    enum class pass { measure, measure_shares, list };
    std::vector<pass> passes;
    if (blocks) {
        passes.push_back(pass::measure);
        if (share_variable)
            passes.push_back(pass::measure_shares);
    }
    passes.push_back(pass::list);
    pass now = pass::list;
    // A group (or the whole table, without --by) of more than one block has
    // the widths of its widest block, and its share total, kept from the
    // passes that measure; a group of one block is measured by its own
    // listing, as without blocks.
    struct long_group {
        std::vector<int32_t> widths;
        lh::decimal_sum share_total;
    };
    std::vector<long_group> long_groups;
    size_t long_seen = 0;  // long groups begun in this pass
    long group_blocks = 0; // blocks of the group listed so far

    // Finishes, prints and releases one listing (the table's, a group's or
    // a block's); measuring, finishes and releases it.
    auto list_rows = [&](bool group_ends, bool last) -> int {
        if (const int status = capture_totals(group_ends, last))
            return status;
        long_group *g = nullptr;
        if (blocks && (!group_ends || group_blocks > 0)) {
            if (group_blocks == 0) {
                if (now == pass::measure)
                    long_groups.push_back({std::vector<int32_t>(n + 1, 0), {}});
                long_seen++;
                if (now == pass::measure_shares)
                    long_groups[long_seen - 1].widths.assign(n + 1, 0);
            }
            g = &long_groups[long_seen - 1];
            if (share_variable && now == pass::measure && group_ends)
                g->share_total = ref.deferred_total(share_variable);
            if (share_variable && now != pass::measure)
                ref.set_deferred_total(share_variable, g->share_total);
        }
        ref.fix_widths(g && now == pass::list ? g->widths : std::vector<int32_t>());
        group_blocks = group_ends ? 0 : group_blocks + 1;
        if (now != pass::list) {
            const int32_t result = image->zprlse(&l.ctx, options);
            take_pending(host);
            if (result >= 0 && g)
                for (int v = 1; v <= n; v++)
                    g->widths[v] = std::max(g->widths[v], ref.widths()[v]);
            image->zprlsf(&l.ctx);
            take_pending(host);
            return report(result, true);
        }
        if (!may_split) {
            const int32_t result = image->zprlsep(&l.ctx, options);
            take_pending(host);
            end_document(result, last);
            return report(result);
        }
        // zprlsep's steps one by one, to see the layout before the pages.
        int32_t result = image->zprlse(&l.ctx, options);
        take_pending(host);
        if (result >= s.split_panels && l.ctx.status == 0) {
            image->zprlsf(&l.ctx);
            take_pending(host);
            if (const int status = report(result))
                return status;
            return list_panels(group_ends, last);
        }
        image->zprlsp(&l.ctx);
        take_pending(host);
        if (l.ctx.status != 0)
            result = -1;
        image->zprlsf(&l.ctx);
        take_pending(host);
        end_document(result, last);
        return report(result);
    };

    // One pass over the rows, a capture each.
    auto list_pass = [&]() -> int {
        // Whole, the rows the survey packed in the text.
        std::unique_ptr<lh::packed_rows> in;
        if (!blocks)
            in = std::make_unique<lh::packed_rows>(text.data(), t);
        const bool keep = may_split && now == pass::list;
        for (int32_t tag = 1; tag <= t.rows; tag++) {
            if (!blocks) {
                in->next(row);
            } else if (!blocks->next(row, error)) {
                if (error.empty())
                    error = "the table has fewer rows than when it was first read";
                return exit_bad_input;
            }
            bool new_group = tag == 1;
            for (int j : shown.by)
                new_group |= row[j] != group[j];
            const bool block_ends = blocks && !new_group && listed_rows == s.block_rows;
            if (new_group || block_ends) {
                if (tag > 1) {
                    if (const int status = list_rows(new_group, false))
                        return status;
                    ref.begin_listing();
                    if (new_group)
                        sums.new_group();
                }
                if (new_group) {
                    group.assign(row.begin(), row.end());
                    if (!shown.by.empty()) {
                        ref.set_group_line(group_name(t, shown.by, row));
                        if (blocks && share_variable)
                            ref.set_deferred_total(share_variable, lh::decimal_sum());
                    }
                }
                if (!shown.by.empty() || blocks)
                    to_mark();
                first_tag = tag;
                listed_rows = 0;
                kept.clear();
            }
            if (blocks && listed_rows == 0) {
                // The block's texts are kept where they lie in the chunk it
                // starts in; the chunks before are done with.
                blocks->drop_older();
                ref.lend(blocks->chunk_text(), blocks->chunk_packed());
            }
            listed_rows++;
            const std::string_view *f = row.data();
            const int *at = shown.fields.data();
            if (keep) {
                kept.resize(kept.size() + n);
                std::string_view *k = &kept[kept.size() - n];
                for (int v = 0; v < n; v++)
                    if (shown.fields[v] >= 0)
                        k[v] = row[shown.fields[v]];
                f = k;
                at = in_order.data();
            }
            if (capture_row(f, at, tag) != 0)
                return capture_failed("row " + std::to_string(tag));
            if (totalled)
                sums.add(row);
            if (s.progress && (tag & 1023) == 0)
                s.progress(tag, ref.rows_listed(), t.rows);
        }
        return list_rows(true, true);
    };

    for (const pass p : passes) {
        now = p;
        if (blocks) {
            if (!blocks->start(error))
                return exit_bad_input;
            long_seen = 0;
            group_blocks = 0;
            if (share_variable)
                ref.set_deferred_total(share_variable, lh::decimal_sum());
            if (p != passes.front()) {
                ref.begin_listing();
                ref.set_group_line("");
                to_mark();
            }
        }
        sums = lh::totals(summed);
        group.assign(t.cols.size(), std::string());
        if (const int status = list_pass())
            return status;
    }
    return exit_ok;
}

} // namespace

std::string image_path(const std::string &name) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos)
        return name;
    return "./" + name;
}

namespace {

int guarded_listing(const settings &s, std::string text, FILE *table, const listing_sink &out,
                    std::string &error, const std::function<void(host::process &)> &adjust) {
    try {
        return list_table(s, std::move(text), table, out, error, adjust);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    error = "out of memory";
    return exit_module_failed;
}

} // namespace

int run_listing(const settings &s, std::string text, const listing_sink &out, std::string &error,
                const std::function<void(host::process &)> &adjust) {
    return guarded_listing(s, std::move(text), nullptr, out, error, adjust);
}

int run_listing(const settings &s, FILE *table, const listing_sink &out, std::string &error,
                const std::function<void(host::process &)> &adjust) {
    return guarded_listing(s, std::string(), table, out, error, adjust);
}

int run_listing(const settings &s, std::string text, std::string &listing, std::string &error,
                const std::function<void(host::process &)> &adjust) {
    listing.clear();
    auto keep = [&listing](const char *p, size_t n, std::string &) {
        listing.append(p, n);
        return true;
    };
    const int status = run_listing(s, std::move(text), keep, error, adjust);
    if (status != exit_ok)
        std::string().swap(listing);
    return status;
}

} // namespace lh
