#include "procedure/listing_procedure.h"

#include <cstring>
#include <stdexcept>

#include "host/call.h"
#include "procedure/module_listing.h"
#include "procedure/sorted_runs.h"
#include "reading/encoding.h"
#include "reference_host/reference_host.h"
#include "rendering/number_text.h"
#include "rendering/render.h"
#include "rendering/terminal_text.h"
#include "survey/not_utf8.h"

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

} // namespace

std::string listing_title(const settings &s) {
    return s.input.empty() || s.input == "-" ? "(stdin)"
                                             : s.input.substr(s.input.find_last_of("/\\") + 1);
}

page_setup page_setup_for(const settings &s, const shown_columns &shown, const table_shape &t,
                          const listing_sink &out) {
    page_setup p;
    p.line_width = s.line_width;
    p.title = listing_title(s);
    p.titles = s.titles;
    p.footnotes = s.footnotes;
    p.key_count = shown.keys;
    for (size_t k = 0; k < shown.fields.size(); k++)
        if (shown.fields[k] < 0) // the row number: the tags the module hands back
            p.tag_variable = (int)k + 1;
    p.largest_tag = (int32_t)t.rows;
    p.renderer = renderer_for(s.format, s.output);
    p.sink = out;
    return p;
}

void rethrow_pending(host::process &host) {
    std::exception_ptr e = host.pending_exception;
    host.pending_exception = nullptr;
    std::rethrow_exception(e);
}

listing_procedure::listing_procedure(const settings &s, std::string text, FILE *table,
                                     const listing_sink &out, std::string &error,
                                     const std::function<void(host::process &)> &adjust)
    : s(s), text(std::move(text)), table(table), out(out), error(error), adjust(adjust) {}

int listing_procedure::run() {
    if (const int status = survey())
        return status;
    if (const int status = read_order())
        return status;
    if (const int status = choose())
        return status;
    if (const int status = load_module())
        return status;
    // Such bytes are counted only where they are escaped, so a table is
    // looked through for them only when its listing showed one.
    const unsigned long escaped = lh::not_utf8_shown();
    const int status = t.rows == 0 ? list_headings_only() : list_rows();
    if (status == exit_ok && lh::not_utf8_shown() != escaped)
        note_not_utf8();
    return status;
}

// Latin-1 and UTF-16 become UTF-8 whole: only a table read as UTF-8 can
// hold such a byte. In blocks the chunks are read once more.
void listing_procedure::note_not_utf8() {
    if (s.encoding != "utf-8" || !s.notes)
        return;
    not_utf8 found;
    std::string unread; // a table that cannot be read again has no note
    const bool any =
        blocks ? blocks->find_in_chunks(
                     [&found](const char *packed, const table_shape &chunk, const line_map &lines) {
                         return find_not_utf8(packed, chunk, lines, found);
                     },
                     unread)
               : find_not_utf8(text.data(), t, line_map(), found);
    if (any)
        s.notes->push_back(not_utf8_note(found, t.cols));
}

int listing_procedure::survey() {
    table_form form;
    form.delimiter = table_delimiter(s);
    form.header = !s.no_header;
    form.skip = s.skip_lines;
    form.comment = s.comment;
    form.escape = s.escape;
    form.trim = s.trim;
    const read_rules rules{s.missing, s.pad_short_rows};
    if (table) {
        blocks = std::make_unique<chunked_rows>(table, form, rules, s.block_rows);
        return blocks->survey(t, error) ? exit_ok : exit_bad_input;
    }
    if (!to_utf8(text, s.encoding, error) || !lh::survey(text, t, rules, error, form))
        return exit_bad_input;
    return exit_ok;
}

// Before --label renames the columns: --sort names them as the table does.
int listing_procedure::read_order() {
    if (s.sort.empty())
        return exit_ok;
    std::vector<sort_key> keys;
    if (!read_sort_keys(t, s.sort, keys, error))
        return exit_bad_input;
    order = std::make_unique<row_order>(std::move(keys));
    return exit_ok;
}

int listing_procedure::choose() {
    if (!choose_shown(s, t, shown, error))
        return exit_bad_input;
    n = shown.count();
    columns = variable_columns(t, shown);
    return exit_ok;
}

int listing_procedure::load_module() {
    host.recording = false; // a big table would fill the log; the trace sees every call
    // Untraced, a call goes straight to its routine; a trace sees the
    // registers as the module set them.
    host.call_directly(!s.trace);
    if (s.trace)
        host.trace = [](const host::call &c) {
            std::string line = trace_line(c) + "\n";
            fputs(line.c_str(), stderr);
        };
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
    return exit_ok;
}

int listing_procedure::order_rows() {
    if (!blocks) {
        if (order)
            rows = std::make_unique<sorted_table_rows>(text.data(), t, *order);
        return exit_ok;
    }
    if (!order) {
        rows = std::make_unique<chunk_rows>(*blocks);
        return exit_ok;
    }
    // The sort's pass over the table comes first of the run's.
    auto runs = std::make_unique<sorted_runs>(*blocks, t, *order, s.block_rows);
    std::function<void(long)> on_read;
    if (s.progress) {
        const int passes = 1 + module_listing::passes_over_rows(true, shown.share_variable != 0);
        on_read = [this, passes](long read) { s.progress(read, 0, t.rows, 1, passes); };
    }
    if (!runs->sort(error, on_read))
        return exit_bad_input;
    rows = std::move(runs);
    return exit_ok;
}

// The rows in the order asked for, through the module.
int listing_procedure::list_rows() {
    if (const int status = order_rows())
        return status;
    module_listing listing(*this);
    return listing.run();
}

int listing_procedure::list_headings_only() {
    return headings_page(page_setup_for(s, shown, t, out), columns, s.options, s.single_pass, error)
               ? exit_ok
               : exit_bad_input;
}

} // namespace lh
