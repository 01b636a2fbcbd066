// The reference host's routines. Each behaviour reads the context it is
// called with and the descriptors as the module left them: while the module
// hands a row over, every descriptor carries that row's stored handle.
#include "reference.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "text.h"

namespace host {
namespace {

// Widest line of a stored text that may hold line breaks, as it will show.
int32_t block_width(const char *p, size_t n) {
    int32_t widest = 0;
    size_t start = 0;
    for (size_t i = 0; i <= n; i++)
        if (i == n || p[i] == '\n') {
            widest = std::max(widest, raw_width(p + start, i - start));
            start = i + 1;
        }
    return widest;
}

// Line k of a text (empty past its last line).
std::string line_of(const std::string &text, int k) {
    size_t start = 0;
    for (; k > 0; k--) {
        start = text.find('\n', start);
        if (start == std::string::npos)
            return std::string();
        start++;
    }
    size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

template <class T> std::string number_text(T v) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string fixed_text(double v, int decimals) {
    // Room for the 309 digits ahead of the point of the largest double.
    std::string s(330 + (size_t)std::max(0, decimals), '\0');
    auto r = std::to_chars(&s[0], &s[0] + s.size(), v, std::chars_format::fixed, decimals);
    s.resize(r.ec == std::errc() ? (size_t)(r.ptr - s.data()) : 0);
    return s;
}

// A share as a percentage: two places while a double's digits cover them
// (below 10^13 %), beyond that in scientific form.
std::string share_text(double fraction) {
    const double percent = fraction * 100.0;
    if (!std::isfinite(percent))
        return "-";
    if (std::fabs(percent) < 1e13)
        return fixed_text(percent, 2) + "%";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::scientific, 3);
    return std::string(buf, r.ptr) + "%";
}

void trim_right(std::string &line) {
    size_t end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
}

const char missing_text[] = "-";

} // namespace

std::string real_text(double v, char format, int decimals) {
    if (format == 'f')
        return fixed_text(v, decimals);
    if (format != 'e')
        return number_text(v);
    std::string s(32 + (size_t)std::max(0, decimals), '\0');
    auto r = std::to_chars(&s[0], &s[0] + s.size(), v, std::chars_format::scientific, decimals);
    s.resize(r.ec == std::errc() ? (size_t)(r.ptr - s.data()) : 0);
    return s;
}

reference_host::reference_host(process &host, listing &l, std::vector<column> columns)
    : host_(host), listing_(l), columns_(std::move(columns)) {
    columns_.resize(std::max<size_t>(columns_.size(), l.vars.size()));
    for (column &c : columns_)
        c.heading = visible(c.heading);
    widest_.assign(columns_.size(), 0);
    sums_.resize(columns_.size());
    widths.assign(columns_.size(), 0);
    listing_.ctx.output_callback = nullptr;
    missing_handle = store(value(), 0);
    install();
}

uint32_t reference_host::store(const value &v_in, int variable, const char *bytes) {
    value v = v_in;
    if (v.kind == value::text) {
        v.offset = (uint32_t)texts_.size();
        texts_.append(bytes, v.length);
        v.lines = (uint16_t)std::min<size_t>(1 + std::count(bytes, bytes + v.length, '\n'), 65535);
    }
    values_.push_back(v);
    note_width(variable, (uint32_t)values_.size());
    return (uint32_t)values_.size();
}

void reference_host::note_width(int variable, uint32_t handle) {
    if (variable <= 0 || (size_t)variable >= widest_.size())
        return;
    const value &v = at(handle);
    int32_t w;
    if (v.kind == value::text)
        w = block_width(texts_.data() + v.offset, v.length);
    else
        w = (int32_t)cell_text(variable, handle).size();
    widest_[variable] = std::max(widest_[variable], w);
}

std::string reference_host::cell_text(int variable, uint32_t handle) const {
    if (!holds(handle))
        return missing_text;
    const value &v = at(handle);
    const column &col = columns_[(size_t)variable < columns_.size() ? variable : 0];
    switch (v.kind) {
    case value::integer:
        return number_text(v.i);
    case value::real:
        return real_text(v.f, col.format, col.decimals);
    case value::text: {
        std::string shown;
        shown.reserve(v.length);
        append_visible(shown, texts_.data() + v.offset, v.length, true);
        return shown;
    }
    case value::share:
        return share_text(v.f);
    default:
        return missing_text;
    }
}

// A stored number's exact value is the one its cell shows: the host chose
// each column's format so that it shows the value as written.
bool reference_host::number_value(int variable, uint32_t handle, decimal &d) const {
    if (!holds(handle) || (at(handle).kind != value::integer && at(handle).kind != value::real))
        return false;
    return read_decimal(cell_text(variable, handle), d);
}

bool reference_host::right_aligned(int variable) const {
    return columns_[variable].format == 'c' ? right_text_ : true;
}

bool reference_host::drain() {
    if (sink_error.empty() && !pending_.empty() &&
        !sink(pending_.data(), pending_.size(), sink_error) && sink_error.empty())
        sink_error = "the listing's text was refused";
    if (!sink_error.empty())
        return false;
    pending_.clear();
    return true;
}

int32_t reference_host::fail() {
    listing_.ctx.status |= status_host_failed;
    return 1;
}

// ---- measuring and writing rows ----

int32_t reference_host::slice_lines(const std::vector<int> &slice) const {
    int32_t lines = 1;
    for (int v : slice) {
        uint32_t h = listing_.ctx.variables[v].value_handle;
        if (holds(h) && at(h).kind == value::text)
            lines = std::max<int32_t>(lines, at(h).lines);
    }
    return lines;
}

int32_t reference_host::row_lines(int32_t panel) const {
    if (panel > 0)
        return slice_lines(panels[panel - 1]);
    int32_t lines = 0;
    for (const std::vector<int> &slice : panels)
        lines += slice_lines(slice);
    return lines;
}

void reference_host::put_cell(std::string &line, int variable, const std::string &text,
                              bool last) const {
    int32_t pad = std::max(0, widths[variable] - shown_width(text.data(), text.size()));
    if (right_aligned(variable))
        line.append((size_t)pad, ' ');
    line += text;
    if (!right_aligned(variable) && !last)
        line.append((size_t)pad, ' ');
    if (!last)
        line += "  ";
}

// The first slice of a row shows its key; in single-pass output the later
// slices leave the key's place blank, so the row reads as one block.
void reference_host::write_slice(const std::vector<int> &slice, bool key_shown) {
    const int32_t lines = slice_lines(slice);
    std::vector<std::string> &cells = cells_;
    cells.resize(slice.size());
    for (size_t k = 0; k < slice.size(); k++)
        cells[k] = k == 0 && !key_shown
                       ? std::string()
                       : cell_text(slice[k], listing_.ctx.variables[slice[k]].value_handle);
    std::string &line = line_;
    for (int32_t n = 0; n < lines; n++) {
        line.clear();
        for (size_t k = 0; k < slice.size(); k++) {
            bool last = k + 1 == slice.size();
            put_cell(line, slice[k], lines == 1 ? cells[k] : line_of(cells[k], n), last);
        }
        trim_right(line);
        pending_ += line;
        pending_ += '\n';
    }
}

void reference_host::write_headings(const std::vector<int> &slice, bool key_shown) {
    std::string line, rule;
    for (size_t k = 0; k < slice.size(); k++) {
        bool last = k + 1 == slice.size();
        bool blank = k == 0 && !key_shown;
        put_cell(line, slice[k], blank ? "" : columns_[slice[k]].heading, last);
        put_cell(rule, slice[k], blank ? "" : std::string((size_t)widths[slice[k]], '-'), last);
    }
    trim_right(line);
    pending_ += line + '\n';
    if (rule_) {
        trim_right(rule);
        pending_ += rule + '\n';
    }
}

void reference_host::start_page(int32_t panel) {
    if (pages > 0)
        pending_ += '\n';
    pages++;
    std::string heading = title.empty() ? "" : visible(title) + ": ";
    heading += "page " + std::to_string(pages);
    const std::string count = std::to_string(panels.size());
    if (panel > 0)
        heading += ", panel " + std::to_string(panel) + " of " + count;
    else // single-pass: every panel of a row in one block
        heading += panels.size() == 1 ? ", panel 1 of 1" : ", panels 1 to " + count;
    pending_ += heading + "\n\n";
    if (panel > 0)
        write_headings(panels[panel - 1], true);
    else
        for (size_t s = 0; s < panels.size(); s++)
            write_headings(panels[s], s == 0);
    page_used_ = 0;
}

// ---- the routines ----

void reference_host::install() {
    listing_context &ctx = listing_.ctx;
    auto index_ok = [&ctx](const call &c) {
        return c.sarg(1) >= 1 && c.sarg(1) <= ctx.variable_count;
    };
    auto keep = [&ctx](const call &c, uint32_t h) {
        ctx.variables[c.sarg(1)].value_handle = h;
        return (int32_t)h;
    };

    host_.on(routine::entry_check, [](call &) { return 0; });
    host_.on(routine::host_message, [this](call &c) {
        messages.push_back(c.text);
        return 0;
    });

    // The value store. The handle is also the result, so traces show it.
    auto store_bytes = [this, index_ok, keep](call &c) {
        if (!index_ok(c))
            return fail();
        const char *ref = c.ptr<const char>(2);
        value v;
        v.kind = value::text;
        v.length = (uint32_t)strnlen(ref, c.arg(3));
        return keep(c, store(v, c.sarg(1), ref));
    };
    host_.on(routine::store_char, store_bytes);
    host_.on(routine::store_text, store_bytes);
    host_.on(routine::store_double, [this, index_ok, keep](call &c) {
        if (!index_ok(c))
            return fail();
        value v;
        v.kind = value::real;
        uint64_t bits = c.arg64(2);
        memcpy(&v.f, &bits, sizeof v.f);
        return keep(c, store(v, c.sarg(1)));
    });
    host_.on(routine::store_int, [this, index_ok, keep](call &c) {
        if (!index_ok(c))
            return fail();
        value v;
        v.kind = value::integer;
        v.i = c.sarg(2);
        return keep(c, store(v, c.sarg(1)));
    });
    host_.on(routine::store_int64, [this, index_ok, keep](call &c) {
        if (!index_ok(c))
            return fail();
        value v;
        v.kind = value::integer;
        v.i = (int64_t)c.arg64(2);
        return keep(c, store(v, c.sarg(1)));
    });

    // Deferred variables: the capture stores each row's own number; the
    // total is known once every row is in, and the replay then turns each
    // stored number into its share of that total.
    host_.on(routine::deferred_begin, [this, &ctx](call &) {
        deferred_.clear();
        for (int v = 1; v <= ctx.variable_count; v++)
            if (ctx.variables[v].deferral < 0) {
                deferred_.push_back(v);
                sums_[v] = decimal_sum();
            }
        return 0;
    });
    host_.on(routine::deferred_row_end, [this, &ctx](call &) {
        decimal d;
        for (int v : deferred_)
            if (number_value(v, ctx.variables[v].value_handle, d))
                sums_[v].add(d);
        return 0;
    });
    host_.on(routine::deferred_finish, [this, &ctx](call &) {
        // The shares replace the stored numbers, so their widths start over.
        for (int v : deferred_)
            if (ctx.variables[v].deferred_uses > 0)
                widest_[v] = 0;
        return 0;
    });
    host_.on(routine::deferred_replay_row, [this, &ctx](call &) {
        for (int v : deferred_) {
            const variable_descriptor &d = ctx.variables[v];
            if (d.deferred_uses <= 0 || !(d.access & access_substituted))
                continue;
            decimal x;
            if (!number_value(v, d.value_handle, x)) // missing, or already a share
                continue;
            // No share of a zero total: every row shows as missing.
            const bool defined = sums_[v].usable() && !sums_[v].is_zero();
            value &stored = values_[d.value_handle - 1];
            stored.kind = defined ? value::share : value::missing;
            stored.f = defined ? sums_[v].ratio(x) : 0;
            note_width(v, d.value_handle);
        }
        return 0;
    });
    host_.on(routine::deferred_replay_end, [](call &) { return 0; });

    // Finishing: widths from the stored values, then panels from the widths.
    host_.on(routine::finish_prepare, [this](call &) {
        panels.clear();
        option_code.clear();
        right_text_ = rule_ = false;
        return 0;
    });
    host_.on(routine::finish_measure, [this, &ctx](call &) {
        for (int v = 1; v <= ctx.variable_count; v++) {
            const std::string &h = columns_[v].heading;
            widths[v] = std::max({1, shown_width(h.data(), h.size()), widest_[v]});
        }
        return 0;
    });
    host_.on(routine::finish_layout, [this, &ctx](call &) {
        panels.clear();
        if (ctx.variable_count < 1) {
            panels.push_back({});
        } else {
            std::vector<int> slice{1};
            int32_t used = widths[1];
            for (int v = 2; v <= ctx.variable_count; v++) {
                if (slice.size() > 1 && used + 2 + widths[v] > line_width) {
                    panels.push_back(slice);
                    slice.assign(1, 1);
                    used = widths[1];
                }
                slice.push_back(v);
                used += 2 + widths[v];
            }
            panels.push_back(slice);
        }
        ctx.panel_count = (int32_t)panels.size();
        return (int32_t)panels.size();
    });
    host_.on(routine::finish_emit, [this](call &c) {
        const char *code = c.ptr<const char>(2);
        option_code.assign(code, strnlen(code, 3));
        right_text_ = option_code.size() > 1 && option_code[1] == 'r';
        rule_ = option_code.size() > 2 && option_code[2] == 'l';
        return 0;
    });

    // Pages. page_capacity counts row lines; headings come on top.
    host_.on(routine::row_line_count, [this](call &c) {
        int32_t panel = c.sarg(1);
        if (panel < 0 || panel > (int32_t)panels.size()) {
            fail();
            return 0;
        }
        return row_lines(panel);
    });
    host_.on(routine::page_prepare, [this](call &c) {
        prepared_lines.push_back(c.sarg(1));
        panel_starts_ = true;
        return 0;
    });
    host_.on(routine::write_row, [this, &ctx](call &c) {
        int32_t panel = c.sarg(1);
        if (panel < 0 || panel > (int32_t)panels.size())
            return fail();
        const int32_t lines = row_lines(panel);
        // Single-pass rows are blocks of every panel, kept apart by a blank
        // line; the module counts that line in its measure too.
        int32_t gap = panel == 0 && page_used_ > 0 ? 1 : 0;
        if (panel_starts_ || pages == 0 ||
            (page_used_ > 0 && page_used_ + gap + lines > ctx.page->page_capacity)) {
            start_page(panel);
            panel_starts_ = false;
            gap = 0;
        }
        if (gap)
            pending_ += '\n';
        if (panel > 0)
            write_slice(panels[panel - 1], true);
        else
            for (size_t s = 0; s < panels.size(); s++)
                write_slice(panels[s], s == 0);
        page_used_ += gap + lines;
        // A listing may far outgrow memory: the sink takes it as it comes.
        if (sink && pending_.size() >= 65536 && !drain())
            return fail();
        return 0;
    });
    host_.on(routine::flush_output, [this](call &) {
        if (sink) {
            flushes++;
            return drain() ? 0 : fail();
        }
        if (output.empty())
            output.swap(pending_); // a whole listing may be one flush: no copy
        else
            output += pending_;
        pending_.clear();
        flushes++;
        return 0;
    });
}

// ---- trace lines ----

namespace {

std::string wide_number(uint64_t bits, bool real) {
    if (!real)
        return number_text((int64_t)bits);
    double d;
    memcpy(&d, &bits, sizeof d);
    return number_text(d);
}

} // namespace

std::string trace_line(const call &c) {
    const routine_info &ri = info(c.id);
    std::string s;
    if (ri.module >= 0)
        s = std::to_string(ri.module) + "/" + std::to_string(ri.number) + " ";
    return s + render(c, wide_number, true);
}

} // namespace host
