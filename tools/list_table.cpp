// The listing procedure of listing-host: survey the table, describe the
// columns to the module, feed it every row, then finish, print and release
// in one call.
#include "list_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "column_list.h"
#include "column_ref.h"
#include "csv.h"
#include "decimal.h"
#include "empty_listing.h"
#include "encoding.h"
#include "fit_cell.h"
#include "number_text.h"
#include "reference_host.h"
#include "render.h"
#include "survey.h"
#include "terminal_text.h"
#include "totals.h"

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

int list_table(const settings &s, std::string text, const listing_sink &out, std::string &error,
               const std::function<void(host::process &)> &adjust) {
    if (!lh::to_utf8(text, s.encoding, error))
        return exit_bad_input;
    lh::table_shape t;
    lh::table_form form;
    form.delimiter = table_delimiter(s);
    form.header = !s.no_header;
    if (!lh::survey(text, t, lh::read_rules{s.missing, s.pad_short_rows}, error, form))
        return exit_bad_input;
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
    if (t.rows == 0) {
        std::string page;
        if (auto r = lh::renderer_for(s.format, s.output)) {
            // The same page in the other formats: the headings in one line,
            // then a row that says there are none.
            lh::rendered_line headings(n), none(1);
            for (int v = 1; v <= n; v++)
                headings[v - 1].text = lh::visible(columns[v].name);
            none[0].text = "(no rows)";
            r->page(page, lh::visible(listing_title(s)), 1, "page 1, panel 1 of 1", {headings});
            r->row(page, {none});
            r->end(page);
        } else {
            page = lh::headings_page(columns, listing_title(s), s.line_width,
                                     s.options.find('l') != std::string::npos);
        }
        return out(page.data(), page.size(), error) ? exit_ok : exit_bad_input;
    }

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
        const bool share = v == share_variable;
        const int field = shown.fields[v - 1];
        const lh::column &c = columns[v];
        variable_descriptor &d = l.var(v);
        if (field < 0) {
            // Shown from the row tag the module hands back: nothing stored.
            tag_variable = v;
            d.type_code = ' ';
            continue;
        }
        // The share column holds the same numbers until they become shares,
        // so its total is theirs, exactly.
        d.type_code = (uint8_t)c.type;
        // A fitted cell gains a line break at most for each character, or
        // the ellipsis.
        const size_t longest = s.max_width > 0 ? 2 * c.longest + 3 : c.longest;
        d.length = d.type_code == 'c' ? (uint32_t)std::max<size_t>(longest, 1) : 8;
        d.data_ref = &numbers[v];
        d.capture_direct = 1;
        if (c.type == 'f' || c.type == 'L' || share)
            wide += (size_t)t.rows;
        if (share) {
            // Known only once every row is in: deferred, and used, so the
            // module replays it before the second layout.
            d.deferral = -1;
            d.deferred_uses = 1;
        }
    }
    lh::reference_host ref(host, l, columns);
    ref.sink = out;
    ref.reserve((size_t)t.rows * (size_t)n + 1, wide);
    ref.lend(text.data(), t.packed);
    ref.line_width = s.line_width;
    ref.renderer = lh::renderer_for(s.format, s.output);
    ref.key_count = shown.keys;
    ref.tag_variable = tag_variable;
    ref.largest_tag = (int32_t)t.rows;
    ref.titles = s.titles;
    ref.footnotes = s.footnotes;
    ref.title = listing_title(s);
    if (s.progress)
        ref.on_listed = [&s, &t](long listed) { s.progress(t.rows, listed, t.rows); };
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

    // A total row: every cell text, blank but the first key not numbering
    // rows, which names the row, and the summed columns. Its tag is 0.
    lh::totals sums(summed);
    const bool totalled = !summed.empty() || s.count;
    const int label_variable = tag_variable == 1 && n > 1 ? 2 : 1;
    std::vector<std::string> cells(n + 1);
    auto capture_total = [&](bool all) {
        const long rows = all ? sums.all_rows() : sums.group_rows();
        for (int v = 1; v <= n; v++) {
            const int field = shown.fields[v - 1];
            cells[v].clear();
            if (v == label_variable)
                cells[v] = std::string(all ? "total" : "sum of") +
                           (s.count ? ", N = " + std::to_string(rows) : "");
            else if (v != share_variable && field >= 0 &&
                     std::find(summed.begin(), summed.end(), field) != summed.end())
                cells[v] = lh::total_text(all ? sums.all_total(field) : sums.group_total(field),
                                          columns[v]);
        }
        // The rows' descriptors, put back as they were once the total is in.
        std::vector<variable_descriptor> rows_d(n + 1);
        for (int v = 1; v <= n; v++) {
            variable_descriptor &d = l.var(v);
            if (v == tag_variable)
                continue;
            rows_d[v] = d;
            d.type_code = 'c';
            d.access = access_direct;
            d.data_ref = cells[v].c_str();
            d.length = (uint32_t)std::max<size_t>(cells[v].size(), 1);
        }
        const int32_t captured = image->zprls(&l.ctx, 0);
        take_pending(host);
        for (int v = 1; v <= n; v++) {
            variable_descriptor &d = l.var(v);
            if (v == tag_variable)
                continue;
            d.type_code = rows_d[v].type_code;
            d.length = rows_d[v].length;
            d.data_ref = rows_d[v].data_ref;
        }
        return captured;
    };

    // Finishes, prints and releases one listing (the table's, or a group's)
    // in one call.
    auto list_rows = [&](bool last) -> int {
        if (totalled) {
            if (!shown.by.empty() && capture_total(false) != 0)
                return capture_failed("the group's total row");
            if (last && capture_total(true) != 0)
                return capture_failed("the total row");
        }
        const int32_t result = image->zprlsep(&l.ctx, s.has_options ? s.options.c_str() : nullptr);
        take_pending(host);
        for (const std::string &m : ref.messages)
            fprintf(stderr, "listing-host: module message: %s\n", lh::visible(m).c_str());
        ref.messages.clear();
        if (result >= 0 && last && ref.sink_error.empty() && ref.finish_pages())
            ref.close_document();
        if (!ref.sink_error.empty()) {
            error = ref.sink_error;
            return (int)exit_bad_input;
        }
        if (result < 0) {
            error = "the module reported the listing as failed (result " + std::to_string(result) +
                    ", status byte " + status_text(l.ctx.status) + ")";
            return (int)exit_module_failed;
        }
        return (int)exit_ok;
    };

    // Every group's rows go back to the mark the pool had before the first:
    // the pool holds one group at a time.
    uint32_t mark_a = 0, mark_b = 0;
    l.pool.mark(&mark_a, &mark_b);

    // One capture per row from the fields the survey packed, each value
    // where its descriptor points. An empty field keeps the store's missing
    // value (access 3: the module takes the handle as it stands).
    lh::packed_rows in(text.data(), t);
    std::vector<std::string_view> row, group(t.cols.size());
    std::vector<std::string> fitted(n + 1); // cells wider than --max-width, as shown
    // Numbers shown as written are numbers still: never wrapped or cut.
    std::vector<char> fits_cells(n + 1);
    for (int v = 1; v <= n; v++)
        fits_cells[v] = s.max_width > 0 && !columns[v].as_written;
    for (int32_t tag = 1; tag <= t.rows; tag++) {
        in.next(row);
        bool new_group = tag == 1;
        for (int j : shown.by)
            new_group |= row[j] != group[j];
        if (!shown.by.empty() && new_group) {
            if (tag > 1) {
                if (const int status = list_rows(false))
                    return status;
                ref.begin_listing();
                sums.new_group();
            }
            group = row;
            ref.group_line = group_name(t, shown.by, row);
            l.ctx.pending_mark_a = mark_a;
            l.ctx.pending_mark_b = mark_b;
        }
        for (int v = 1; v <= n; v++) {
            if (v == tag_variable)
                continue;
            const std::string_view f = row[shown.fields[v - 1]];
            variable_descriptor &d = l.var(v);
            if (f.empty()) {
                d.access = access_held;
                d.value_handle = ref.missing_handle;
                continue;
            }
            d.access = access_direct;
            if (d.type_code == 'c') {
                // NUL-terminated in the table, or in its fitted copy, which
                // the store copies.
                d.data_ref =
                    fits_cells[v] && lh::fit_cell(f.data(), f.size(), s.max_width, s.cut, fitted[v])
                        ? fitted[v].c_str()
                        : f.data();
            } else {
                lh::read_field((char)d.type_code, f.data(), f.size(), numbers[v]);
            }
        }
        const int32_t captured = image->zprls(&l.ctx, tag);
        take_pending(host);
        if (captured != 0)
            return capture_failed("row " + std::to_string(tag));
        if (totalled)
            sums.add(row);
        if (s.progress && (tag & 1023) == 0)
            s.progress(tag, ref.rows_listed, t.rows);
    }
    return list_rows(true);
}

} // namespace

std::string image_path(const std::string &name) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos)
        return name;
    return "./" + name;
}

int run_listing(const settings &s, std::string text, const listing_sink &out, std::string &error,
                const std::function<void(host::process &)> &adjust) {
    try {
        return list_table(s, std::move(text), out, error, adjust);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    error = "out of memory";
    return exit_module_failed;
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
