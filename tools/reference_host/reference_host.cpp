// The reference host's routines. Each behaviour reads the context it is
// called with and the descriptors as the module left them: while the module
// hands a row over, every descriptor carries that row's stored handle.
#include "reference_host/reference_host.h"

#include <algorithm>
#include <cstring>

#include "rendering/number_text.h"
#include "rendering/terminal_text.h"

namespace lh {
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

void trim_right(std::string &line) {
    size_t end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
}

const char missing_text[] = "-";

} // namespace

reference_host::reference_host(process &host, listing &l, std::vector<column> columns,
                               host_setup setup)
    : host_(host), listing_(l), setup_(std::move(setup.pages)),
      deferred_running_(setup.deferred_running), compact_(setup.compact_handles) {
    const size_t size = std::max<size_t>(columns.size(), l.vars.size());
    take_columns(std::move(columns), size);
    listing_.ctx.output_callback = nullptr;
    missing_handle_ = store(value(), 0);
    register_routines();
}

void reference_host::take_columns(std::vector<column> columns, size_t size) {
    columns_ = std::move(columns);
    columns_.resize(size);
    for (column &c : columns_)
        c.name = visible(c.name, true);
    widest_.assign(columns_.size(), 0);
    sums_.assign(columns_.size(), decimal_sum());
    widths_.assign(columns_.size(), 0);
}

void reference_host::begin_listing(std::vector<column> columns) {
    const size_t size = columns.size();
    take_columns(std::move(columns), size);
    begin_listing();
}

void reference_host::begin_listing() {
    kinds_.clear();
    words_.clear();
    wide_.clear();
    texts_.clear();
    any_breaks_ = false;
    widest_.assign(columns_.size(), 0);
    missing_handle_ = store(value(), 0);
}

void reference_host::reserve(size_t values, size_t wide) {
    kinds_.reserve(values);
    words_.reserve(values);
    wide_.reserve(wide);
}

void reference_host::lend(const char *bytes, size_t size) {
    lent_ = bytes;
    lent_size_ = size;
}

void reference_host::fix_widths(std::vector<int32_t> widths) {
    fixed_widths_ = std::move(widths);
}

void reference_host::as_panels_of(int32_t first, int32_t of) {
    panel_first_ = first;
    panel_of_ = of;
}

void reference_host::set_group_line(std::string line) {
    group_line_ = std::move(line);
}

bool reference_host::end_document() {
    return finish_pages() && close_document();
}

uint32_t reference_host::put(uint8_t kind, uint32_t word) {
    kinds_.push_back(kind);
    words_.push_back(word);
    return (uint32_t)kinds_.size();
}

uint32_t reference_host::put_wide(uint8_t kind, uint64_t bits) {
    wide_.push_back(bits);
    return put(kind, (uint32_t)(wide_.size() - 1));
}

uint32_t reference_host::store(const value &v, int variable, const char *bytes) {
    uint32_t h;
    switch (v.kind) {
    case value::integer:
        if (compact_ && v.i >= -compact_int && v.i < compact_int && !deferred(variable))
            h = compact_tag | compact_whole | ((uint32_t)v.i & compact_word);
        else
            h = v.i >= INT32_MIN && v.i <= INT32_MAX ? put(s_int32, (uint32_t)v.i)
                                                     : put_wide(s_int64, (uint64_t)v.i);
        break;
    case value::real:
    case value::share: {
        uint64_t bits;
        memcpy(&bits, &v.f, 8);
        h = put_wide(v.kind == value::real ? s_real : s_share, bits);
        break;
    }
    case value::text: {
        // Plain text holds no line break and is as wide as it is long.
        const uint8_t look = plain_text(bytes, v.length)     ? as_is
                             : memchr(bytes, '\n', v.length) ? breaks
                                                             : 0;
        any_breaks_ |= look == breaks;
        // Kept in place when its NUL lies in the lent bytes too.
        const size_t at = (size_t)(bytes - lent_);
        if (lent_ && bytes >= lent_ && at < lent_size_ && lent_size_ - at > v.length &&
            bytes[v.length] == '\0') {
            h = compact_ && at <= compact_offset
                    ? compact_tag | (look & breaks ? compact_breaks : 0) |
                          (look & as_is ? compact_as_is : 0) | (uint32_t)at
                    : put(s_lent | look, (uint32_t)at);
        } else {
            const uint32_t offset = (uint32_t)texts_.size();
            texts_.append(bytes, v.length);
            texts_ += '\0';
            h = put(s_text | look, offset);
        }
        // Measured here, where its length is known; widths fixed ahead need
        // no measure.
        if (variable > 0 && (size_t)variable < widest_.size() && fixed_widths_.empty())
            widest_[variable] = std::max(widest_[variable], look == as_is ? (int32_t)v.length
                                                            : look ? block_width(bytes, v.length)
                                                                   : raw_width(bytes, v.length));
        return h;
    }
    default:
        h = put(s_missing, 0);
    }
    note_width(variable, h);
    return h;
}

const char *reference_host::text_at(uint32_t handle) const {
    return ((kind_of(handle) & ~flags) == s_lent ? lent_ : texts_.data()) + word_of(handle);
}

int32_t reference_host::lines_at(uint32_t handle) const {
    if (!(kind_of(handle) & breaks))
        return 1;
    const char *t = text_at(handle);
    return (int32_t)std::min<size_t>(1 + std::count(t, t + strlen(t), '\n'), 65535);
}

value reference_host::at(uint32_t handle) const {
    value v;
    switch (kind_of(handle) & ~flags) {
    case s_int32:
        v.kind = value::integer;
        v.i = (int32_t)word_of(handle);
        break;
    case s_int64:
        v.kind = value::integer;
        v.i = (int64_t)wide_[word_of(handle)];
        break;
    case s_real:
    case s_share:
        v.kind = (kind_of(handle) == s_real) ? value::real : value::share;
        memcpy(&v.f, &wide_[word_of(handle)], 8);
        break;
    case s_text:
    case s_lent:
        v.kind = value::text;
        v.bytes = text_at(handle);
        v.length = (uint32_t)strlen(v.bytes);
        v.lines = (uint16_t)lines_at(handle);
        break;
    default:
        break;
    }
    return v;
}

void reference_host::set_share(uint32_t handle, bool defined, double fraction) {
    const size_t k = handle - 1;
    if (!defined) {
        kinds_[k] = s_missing;
        return;
    }
    uint64_t bits;
    memcpy(&bits, &fraction, 8);
    if (kinds_[k] == s_real || kinds_[k] == s_int64 || kinds_[k] == s_share) {
        wide_[words_[k]] = bits;
    } else {
        wide_.push_back(bits);
        words_[k] = (uint32_t)(wide_.size() - 1);
    }
    kinds_[k] = s_share;
}

void reference_host::note_width(int variable, uint32_t handle) {
    if (variable <= 0 || (size_t)variable >= widest_.size() || !fixed_widths_.empty())
        return;
    const column &col = columns_[variable];
    int32_t w;
    switch (kind_of(handle) & ~flags) {
    case s_int32: {
        const int32_t i = (int32_t)word_of(handle);
        w = (int32_t)digit_count32(i < 0 ? 0u - (uint32_t)i : (uint32_t)i) + (i < 0);
        break;
    }
    case s_int64: {
        const int64_t i = (int64_t)wide_[word_of(handle)];
        w = (int32_t)digit_count(i < 0 ? 0 - (uint64_t)i : (uint64_t)i) + (i < 0);
        break;
    }
    case s_real: {
        double f;
        memcpy(&f, &wide_[word_of(handle)], 8);
        w = (int32_t)real_width(f, col.format, col.decimals);
        break;
    }
    case s_text:
    case s_lent: {
        const char *t = text_at(handle);
        w = block_width(t, strlen(t));
        break;
    }
    default:
        w = (int32_t)cell_text(variable, handle).size();
    }
    widest_[variable] = std::max(widest_[variable], w);
}

std::string reference_host::cell_text(int variable, uint32_t handle) const {
    std::string shown;
    append_cell_text(shown, variable, handle);
    return shown;
}

// The quick number paths first: they give the library's text, or nothing.
void reference_host::append_cell_text(std::string &out, int variable, uint32_t handle) const {
    if (!holds(handle)) {
        out += missing_text;
        return;
    }
    const column &col = columns_[(size_t)variable < columns_.size() ? variable : 0];
    char buf[48];
    size_t n = 0;
    double f;
    switch (kind_of(handle) & ~flags) {
    case s_int32:
        out.append(buf, integer_chars(buf, (int32_t)word_of(handle)));
        return;
    case s_int64:
        out.append(buf, integer_chars(buf, (int64_t)wide_[word_of(handle)]));
        return;
    case s_real:
        memcpy(&f, &wide_[word_of(handle)], 8);
        if (col.format == 'f' && (n = fixed_chars(buf, f, col.decimals)) > 0)
            out.append(buf, n);
        else
            out += real_text(f, col.format, col.decimals);
        return;
    case s_share:
        memcpy(&f, &wide_[word_of(handle)], 8);
        if ((n = share_chars(buf, f)) > 0)
            out.append(buf, n);
        else
            out += share_text(f);
        return;
    case s_text:
    case s_lent: {
        const char *t = text_at(handle);
        const size_t len = strlen(t);
        if (kind_of(handle) & as_is)
            out.append(t, len);
        else
            append_visible(out, t, len, true);
        return;
    }
    default:
        out += missing_text;
    }
}

// A stored number's exact value is the one its cell shows: the survey chose
// each column's format so that it shows the value as written.
bool reference_host::number_value(int variable, uint32_t handle, decimal &d) const {
    if (!holds(handle))
        return false;
    const uint8_t kind = kind_of(handle);
    if (kind != s_int32 && kind != s_int64 && kind != s_real)
        return false;
    return read_decimal(cell_text(variable, handle), d);
}

bool reference_host::right_aligned(int variable) const {
    const column &c = columns_[variable];
    return c.format != 'c' || c.as_written || right_text_;
}

bool reference_host::drain() {
    if (sink_error_.empty() && used_ > 0 && !setup_.sink(pending_.data(), used_, sink_error_) &&
        sink_error_.empty())
        sink_error_ = "the listing's text was refused";
    if (!sink_error_.empty())
        return false;
    used_ = 0;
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
        if (holds(h) && (kind_of(h) & breaks))
            lines = std::max<int32_t>(lines, lines_at(h));
    }
    return lines;
}

int32_t reference_host::row_lines(int32_t panel) const {
    if (!any_breaks_) // every row takes one line a panel
        return panel > 0 ? 1 : (int32_t)panels_.size();
    if (panel > 0)
        return slice_lines(panels_[panel - 1]);
    int32_t lines = 0;
    for (const std::vector<int> &slice : panels_)
        lines += slice_lines(slice);
    return lines;
}

void reference_host::put_cell(std::string &line, int variable, const std::string &text,
                              bool last) const {
    int32_t pad = std::max(0, widths_[variable] - shown_width(text.data(), text.size()));
    if (right_aligned(variable))
        line.append((size_t)pad, ' ');
    line += text;
    if (!right_aligned(variable) && !last)
        line.append((size_t)pad, ' ');
    if (!last)
        line += "  ";
}

void reference_host::grow(size_t n) {
    pending_.resize(std::max(pending_.size() * 2, used_ + n + 4096));
}

void reference_host::emit(const char *p, size_t n) {
    memcpy(room(n), p, n);
    used_ += n;
}

namespace {

char *spaces(char *out, int32_t n) {
    for (; n > 0; n--)
        *out++ = ' ';
    return out;
}

} // namespace

// A cell's text, padded to its column's width, then the gap unless it is
// the last. The text is ASCII: a byte is a column.
void reference_host::put_padded(const char *text, size_t n, int32_t width, bool right, bool last) {
    char *o = room(n + (size_t)width + 2);
    if (right)
        o = spaces(o, width - (int32_t)n);
    for (size_t i = 0; i < n; i++)
        o[i] = text[i];
    o += n;
    if (!last) {
        if (!right)
            o = spaces(o, width - (int32_t)n);
        *o++ = ' ';
        *o++ = ' ';
    }
    used_ = (size_t)(o - pending_.data());
}

// One cell of a one-line row, straight into the pending text.
void reference_host::write_cell(int variable, uint32_t handle, bool blank, bool last) {
    const int32_t width = std::max(widths_[variable], 0);
    const bool right = right_aligned(variable);
    const uint8_t kind =
        blank || !holds(handle) ? (uint8_t)s_missing : (uint8_t)(kind_of(handle) & ~flags);
    char buf[48];
    size_t n = 0;
    double f;
    switch (kind) {
    case s_text:
    case s_lent: {
        const char *t = text_at(handle);
        const size_t len = strlen(t);
        char *o = room(4 * len + (size_t)width + 2);
        int32_t shown = 0;
        if (right) {
            o = spaces(o, width - raw_width(t, len));
            o = put_visible(o, t, len, true, shown);
        } else {
            o = put_visible(o, t, len, true, shown);
            if (!last)
                o = spaces(o, width - shown);
        }
        if (!last) {
            *o++ = ' ';
            *o++ = ' ';
        }
        used_ = (size_t)(o - pending_.data());
        return;
    }
    case s_int32:
        n = integer_chars(buf, (int32_t)word_of(handle));
        break;
    case s_int64:
        n = integer_chars(buf, (int64_t)wide_[word_of(handle)]);
        break;
    case s_real:
    case s_share: {
        memcpy(&f, &wide_[word_of(handle)], 8);
        const column &col = columns_[variable];
        n = kind == s_share     ? share_chars(buf, f)
            : col.format == 'f' ? fixed_chars(buf, f, col.decimals)
                                : 0;
        if (n == 0) { // only the library can tell
            const std::string slow =
                kind == s_share ? share_text(f) : real_text(f, col.format, col.decimals);
            put_padded(slow.data(), slow.size(), width, right, last);
            return;
        }
        break;
    }
    default:
        // The row-number column stores nothing, so it lands here, off the
        // path of every stored cell. A total row's tag is 0: no number.
        if (variable == setup_.tag_variable) {
            if (!blank && tag_ > 0)
                n = integer_chars(buf, tag_);
        } else if (!blank) {
            buf[0] = missing_text[0];
            n = 1;
        }
    }
    put_padded(buf, n, width, right, last);
}

void reference_host::make_plans() {
    plans_.assign(panels_.size(), panel_plan());
    for (size_t i = 0; i < panels_.size(); i++) {
        panel_plan &p = plans_[i];
        p.variables = panels_[i];
        int32_t at = 0;
        for (size_t k = 0; k < p.variables.size(); k++) {
            const int v = p.variables[k];
            cell_plan c;
            c.variable = v;
            c.offset = at;
            c.width = std::max(widths_[v], 0);
            c.right = right_aligned(v);
            c.key = (int)k < keys_;
            c.tag = v == setup_.tag_variable;
            p.widths.push_back(widths_[v]);
            p.cells.push_back(c);
            at += c.width + 2;
        }
        p.line = p.cells.empty() ? 0 : at - 2;
    }
    planned_ = true;
}

bool reference_host::plan_holds(const panel_plan &p, const std::vector<int> &slice) const {
    if (p.variables != slice)
        return false;
    for (size_t k = 0; k < p.cells.size(); k++) {
        const cell_plan &c = p.cells[k];
        if (p.widths[k] != widths_[c.variable] || c.right != right_aligned(c.variable) ||
            c.key != ((int)k < keys_) || c.tag != (c.variable == setup_.tag_variable))
            return false;
    }
    return true;
}

namespace {

// A whole number of at most 32 bits, written in its place: no buffer.
inline bool put_whole(char *at, int32_t width, bool right, uint32_t magnitude, bool negative,
                      size_t &n) {
    n = digit_count32(magnitude) + negative;
    if (n > (size_t)width)
        return false;
    char *const p = put_digits(at + (right ? (size_t)width : n), magnitude, 1);
    if (negative)
        p[-1] = '-';
    return true;
}

// A cell's text as it was made elsewhere, copied to its place.
inline bool put_made(char *at, int32_t width, bool right, const char *text, size_t n) {
    if (n > (size_t)width)
        return false;
    char *const to = right ? at + (width - n) : at;
    // Most cells are short: two overlapping moves, not a library call.
    if (n >= 8 && n <= 16) {
        memcpy(to, text, 8);
        memcpy(to + n - 8, text + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        memcpy(to, text, 4);
        memcpy(to + n - 4, text + n - 4, 4);
    } else if (n < 4) {
        for (size_t i = 0; i < n; i++)
            to[i] = text[i];
    } else {
        memcpy(to, text, n);
    }
    return true;
}

// A real only the library can show, off the quick path.
__attribute__((noinline)) bool put_library(char *at, int32_t width, bool right, bool share,
                                           double f, const column &col, size_t &n) {
    const std::string text = share ? share_text(f) : real_text(f, col.format, col.decimals);
    n = text.size();
    return put_made(at, width, right, text.data(), n);
}

} // namespace

// The whole padded line is spaces first; each cell then lands in its place.
// False, with nothing written, when a cell is not plain ASCII or is wider
// than its column: the careful path then takes the row.
bool reference_host::write_line(const panel_plan &p, bool key_shown) {
    char *const line = room((size_t)p.line + 1);
    memset(line, ' ', (size_t)p.line);
    const variable_descriptor *vars = listing_.ctx.variables;
    size_t n = 0; // the length of the last cell written
    for (const cell_plan &c : p.cells) {
        char *const at = line + c.offset;
        n = 0;
        if (c.key && !key_shown)
            continue;
        const uint32_t h = vars[c.variable].value_handle;
        const uint8_t stored = holds(h) ? kind_of(h) : (uint8_t)s_missing;
        const uint8_t kind = stored & ~flags;
        if (stored & as_is) {
            const char *t = text_at(h);
            n = strlen(t);
            if (!put_made(at, c.width, c.right, t, n))
                return false;
        } else if (kind == s_text || kind == s_lent) {
            return false; // escapes, or characters of other widths
        } else if (kind == s_int32) {
            const int32_t i = (int32_t)word_of(h);
            if (!put_whole(at, c.width, c.right, i < 0 ? 0u - (uint32_t)i : (uint32_t)i, i < 0, n))
                return false;
        } else if (kind == s_missing) {
            // The row-number column stores nothing; a total row's tag is 0.
            if (c.tag) {
                if (tag_ > 0 && !put_whole(at, c.width, c.right, (uint32_t)tag_, false, n))
                    return false;
            } else if (!put_made(at, c.width, c.right, missing_text, n = 1)) {
                return false;
            }
        } else {
            char buf[48];
            if (kind == s_int64) {
                n = integer_chars(buf, (int64_t)wide_[word_of(h)]);
            } else {
                double f;
                memcpy(&f, &wide_[word_of(h)], 8);
                const column &col = columns_[c.variable];
                n = kind == s_share     ? share_chars(buf, f)
                    : col.format == 'f' ? fixed_chars(buf, f, col.decimals)
                                        : 0;
                if (n == 0) {
                    if (!put_library(at, c.width, c.right, kind == s_share, f, col, n))
                        return false;
                    continue;
                }
            }
            if (!put_made(at, c.width, c.right, buf, n))
                return false;
        }
    }
    char *end = line;
    if (!p.cells.empty()) {
        const cell_plan &last = p.cells.back();
        end = line + last.offset + (last.right ? (size_t)last.width : n);
    }
    while (end > line && end[-1] == ' ')
        end--;
    *end = '\n';
    used_ = (size_t)(end + 1 - pending_.data());
    return true;
}

void reference_host::write_panel_row(size_t panel, bool key_shown) {
    const std::vector<int> &slice = panels_[panel];
    if ((!any_breaks_ || slice_lines(slice) == 1) && write_line(plans_[panel], key_shown))
        return;
    write_slice(slice, key_shown);
}

// The first slice of a row shows its key; in single-pass output the later
// slices leave the key's place blank, so the row reads as one block.
void reference_host::write_slice(const std::vector<int> &slice, bool key_shown) {
    const int32_t lines = slice_lines(slice);
    if (lines == 1) {
        const size_t start = used_;
        for (size_t k = 0; k < slice.size(); k++)
            write_cell(slice[k], listing_.ctx.variables[slice[k]].value_handle,
                       (int)k < keys_ && !key_shown, k + 1 == slice.size());
        while (used_ > start && pending_[used_ - 1] == ' ')
            used_--;
        emit('\n');
        return;
    }
    std::vector<std::string> &cells = cells_;
    cells.resize(slice.size());
    for (size_t k = 0; k < slice.size(); k++)
        cells[k] = (int)k < keys_ && !key_shown ? std::string()
                   : slice[k] == setup_.tag_variable
                       ? (tag_ > 0 ? std::to_string(tag_) : std::string())
                       : cell_text(slice[k], listing_.ctx.variables[slice[k]].value_handle);
    std::string &line = line_;
    for (int32_t n = 0; n < lines; n++) {
        line.clear();
        for (size_t k = 0; k < slice.size(); k++) {
            bool last = k + 1 == slice.size();
            put_cell(line, slice[k], line_of(cells[k], n), last);
        }
        trim_right(line);
        emit(line);
        emit('\n');
    }
}

// A heading of several lines is aligned line by line, as a cell is.
std::string reference_host::heading_lines(const std::vector<int> &slice, bool key_shown) const {
    std::string out, line, rule;
    size_t lines = 1;
    for (int v : slice)
        lines = std::max(
            lines, (size_t)std::count(columns_[v].name.begin(), columns_[v].name.end(), '\n') + 1);
    for (size_t n = 0; n < lines; n++) {
        line.clear();
        for (size_t k = 0; k < slice.size(); k++) {
            bool last = k + 1 == slice.size();
            bool blank = (int)k < keys_ && !key_shown;
            put_cell(line, slice[k], blank ? "" : line_of(columns_[slice[k]].name, (int)n), last);
        }
        trim_right(line);
        out += line;
        out += '\n';
    }
    for (size_t k = 0; k < slice.size(); k++) {
        bool last = k + 1 == slice.size();
        bool blank = (int)k < keys_ && !key_shown;
        put_cell(rule, slice[k], blank ? "" : std::string((size_t)widths_[slice[k]], '-'), last);
    }
    if (rule_) {
        trim_right(rule);
        out += rule;
        out += '\n';
    }
    return out;
}

// Every page repeats its panel's headings: they are made once a layout.
void reference_host::write_headings(const std::vector<int> &slice, bool key_shown) {
    auto find = [&]() -> panel_plan * {
        for (panel_plan &p : plans_)
            if (plan_holds(p, slice))
                return &p;
        return nullptr;
    };
    panel_plan *p = planned_ ? find() : nullptr;
    if (!p) { // a new layout, or widths measured again since the plans were made
        make_plans();
        p = find();
    }
    if (!p) {
        emit(heading_lines(slice, key_shown));
        return;
    }
    if (!p->headed[key_shown]) {
        p->headings[key_shown] = heading_lines(slice, key_shown);
        p->headed[key_shown] = true;
    }
    emit(p->headings[key_shown]);
}

std::string reference_host::page_where(int32_t panel) const {
    std::string where = "page " + std::to_string(pages_);
    const std::string count = std::to_string(panel_of_ > 0 ? (size_t)panel_of_ : panels_.size());
    if (panel > 0)
        where += ", panel " + std::to_string(panel_first_ + panel) + " of " + count;
    else // single-pass: every panel of a row in one block
        where += panels_.size() == 1 ? ", panel 1 of 1" : ", panels 1 to " + count;
    return where;
}

void reference_host::end_page() {
    if (setup_.footnotes.empty())
        return;
    emit('\n');
    for (const std::string &f : setup_.footnotes) {
        emit(visible(f));
        emit('\n');
    }
}

bool reference_host::finish_pages() {
    if (pages_ > 0 && !setup_.renderer)
        end_page();
    if (setup_.sink)
        return drain();
    pending_.resize(used_);
    output_ += pending_;
    pending_.clear();
    used_ = 0;
    return true;
}

void reference_host::start_page(int32_t panel) {
    if (setup_.renderer) {
        render_page(panel);
        return;
    }
    if (pages_ > 0) {
        end_page();
        emit('\n');
    }
    pages_++;
    for (const std::string &t : setup_.titles) {
        emit(visible(t));
        emit('\n');
    }
    std::string heading =
        setup_.title.empty() || !setup_.titles.empty() ? "" : visible(setup_.title) + ": ";
    heading += page_where(panel);
    emit(heading);
    emit('\n');
    if (!group_line_.empty()) {
        emit(visible(group_line_));
        emit('\n');
    }
    emit('\n');
    if (panel > 0)
        write_headings(panels_[panel - 1], true);
    else
        for (size_t s = 0; s < panels_.size(); s++)
            write_headings(panels_[s], s == 0);
    page_used_ = 0;
}

// ---- other formats: the same texts, handed to the renderer ----

rendered_line reference_host::render_headings(const std::vector<int> &slice, bool key_shown) const {
    rendered_line cells(slice.size());
    for (size_t k = 0; k < slice.size(); k++) {
        const int v = slice[k];
        rendered_cell &c = cells[k];
        c.number = columns_[v].format != 'c';
        c.right = right_aligned(v);
        c.repeat = (int)k < keys_ && !key_shown;
        c.text = columns_[v].name;
    }
    return cells;
}

void reference_host::render_page(int32_t panel) {
    pages_++;
    std::vector<rendered_line> headings;
    if (panel > 0)
        headings.push_back(render_headings(panels_[panel - 1], true));
    else
        for (size_t s = 0; s < panels_.size(); s++)
            headings.push_back(render_headings(panels_[s], s == 0));
    // The title lines make one heading line here, and a group's line
    // follows the page line.
    std::string heading = visible(setup_.title);
    if (!setup_.titles.empty()) {
        heading.clear();
        for (const std::string &t : setup_.titles)
            heading += (heading.empty() ? "" : " / ") + visible(t);
    }
    std::string where = page_where(panel);
    if (!group_line_.empty())
        where += ", " + visible(group_line_);
    rendered_.clear();
    setup_.renderer->page(rendered_, heading, pages_, where, headings);
    emit(rendered_);
    page_used_ = 0;
}

// A row's cells, into the last row's strings: no allocation once they are
// long enough.
void reference_host::render_cells(rendered_line &cells, const std::vector<int> &slice,
                                  bool key_shown) const {
    cells.resize(slice.size());
    for (size_t k = 0; k < slice.size(); k++) {
        const int v = slice[k];
        rendered_cell &c = cells[k];
        c.number = columns_[v].format != 'c';
        c.right = right_aligned(v);
        c.repeat = (int)k < keys_ && !key_shown;
        c.text.clear();
        // The row-number column stores nothing: it shows the row's tag, and
        // a total row (tag 0) nothing.
        if (v == setup_.tag_variable) {
            c.missing = false;
            if (tag_ > 0)
                c.text = std::to_string(tag_);
            continue;
        }
        const uint32_t h = listing_.ctx.variables[v].value_handle;
        c.missing = !holds(h) || (kind_of(h) & ~flags) == s_missing;
        append_cell_text(c.text, v, h);
    }
}

void reference_host::render_row(int32_t panel) {
    std::vector<rendered_line> &lines = rendered_row_;
    if (panel > 0) {
        lines.resize(1);
        render_cells(lines[0], panels_[panel - 1], true);
    } else {
        lines.resize(panels_.size());
        for (size_t s = 0; s < panels_.size(); s++)
            render_cells(lines[s], panels_[s], s == 0);
    }
    rendered_.clear();
    // Total rows are the ones the host adds, under tag 0.
    setup_.renderer->row(rendered_, lines, tag_ == 0 ? row_mark::total : row_mark::plain);
    emit(rendered_);
}

bool reference_host::close_document() {
    if (!setup_.renderer)
        return true;
    rendered_.clear();
    setup_.renderer->end(rendered_);
    emit(rendered_);
    if (setup_.sink)
        return drain();
    output_.append(pending_.data(), used_);
    used_ = 0;
    return true;
}

// ---- the routines ----

// Each routine's member function, reached through a plain function pointer:
// the stand-in calls it with no std::function in between.
template <int32_t (reference_host::*F)(call &)> int32_t reference_host::bound(void *self, call &c) {
    return (static_cast<reference_host *>(self)->*F)(c);
}

// The routines the reference host answers; the pools and module_register
// keep the stand-in's own behaviours.
#define RECORDED(name, member)                                                                     \
    { routine::name, bound<&reference_host::member>, nullptr }
#define TYPED(name, member)                                                                        \
    {                                                                                              \
        routine::name,                                                                             \
            host::typed<routine::name>::from_call<reference_host, &reference_host::member>,        \
            (void *)&host::typed<routine::name>::enter<reference_host, &reference_host::member>    \
    }
const reference_host::named_routine reference_host::routines[] = {
    TYPED(entry_check, entry_check),
    RECORDED(host_message, host_message),
    TYPED(store_char, store_bytes),
    TYPED(store_text, store_bytes),
    TYPED(store_double, store_double),
    TYPED(store_int, store_int),
    TYPED(store_int64, store_int64),
    RECORDED(deferred_begin, deferred_begin),
    RECORDED(deferred_row_end, deferred_row_end),
    RECORDED(deferred_finish, deferred_finish),
    RECORDED(deferred_replay_row, deferred_replay_row),
    RECORDED(deferred_replay_end, deferred_replay_end),
    RECORDED(finish_prepare, finish_prepare),
    RECORDED(finish_measure, finish_measure),
    RECORDED(finish_layout, finish_layout),
    RECORDED(finish_emit, finish_emit),
    TYPED(row_line_count, row_line_count),
    TYPED(page_prepare, page_prepare),
    TYPED(write_row, write_row),
    TYPED(flush_output, flush_output),
};
#undef RECORDED
#undef TYPED

void reference_host::register_routines() {
    for (const named_routine &r : routines)
        host_.on(r.id, r.fn, this, r.entry);
}

int32_t reference_host::entry_check(listing_context *, const char *) {
    return 0;
}

int32_t reference_host::host_message(call &c) {
    messages_.push_back(c.text);
    return 0;
}

// The value store. The handle is also the result, so traces show it.

bool reference_host::index_ok(int32_t index) const {
    return index >= 1 && index <= listing_.ctx.variable_count;
}

int32_t reference_host::keep(int32_t index, uint32_t handle) {
    listing_.ctx.variables[index].value_handle = handle;
    return (int32_t)handle;
}

int32_t reference_host::store_bytes(listing_context *, int32_t index, const void *ref,
                                    uint32_t length) {
    if (!index_ok(index))
        return fail();
    const char *bytes = (const char *)ref;
    value v;
    v.kind = value::text;
    v.length = (uint32_t)strnlen(bytes, length);
    return keep(index, store(v, index, bytes));
}

int32_t reference_host::store_number(int32_t index, const value &v) {
    if (!index_ok(index))
        return fail();
    return keep(index, store(v, index));
}

int32_t reference_host::store_double(listing_context *, int32_t index, uint64_t bits, uint32_t) {
    double f;
    memcpy(&f, &bits, sizeof f);
    return store_number(index, value::real_value(f));
}

int32_t reference_host::store_int(listing_context *, int32_t index, int32_t number) {
    return store_number(index, value::integer_value(number));
}

int32_t reference_host::store_int64(listing_context *, int32_t index, uint64_t number) {
    return store_number(index, value::integer_value((int64_t)number));
}

// Deferred variables: the capture stores each row's own number; the total
// is known once every row is in, and the replay then turns each stored
// number into its share of that total.

int32_t reference_host::deferred_begin(call &) {
    const listing_context &ctx = listing_.ctx;
    deferred_.clear();
    for (int v = 1; v <= ctx.variable_count; v++)
        if (ctx.variables[v].deferral < 0) {
            deferred_.push_back(v);
            if (!deferred_running_)
                sums_[v] = decimal_sum();
        }
    return 0;
}

int32_t reference_host::deferred_row_end(call &) {
    decimal d;
    for (int v : deferred_)
        if (number_value(v, listing_.ctx.variables[v].value_handle, d))
            sums_[v].add(d);
    return 0;
}

// The shares replace the stored numbers, so their widths start over.
int32_t reference_host::deferred_finish(call &) {
    for (int v : deferred_)
        if (listing_.ctx.variables[v].deferred_uses > 0)
            widest_[v] = 0;
    return 0;
}

int32_t reference_host::deferred_replay_row(call &) {
    for (int v : deferred_) {
        const variable_descriptor &d = listing_.ctx.variables[v];
        if (d.deferred_uses <= 0 || !(d.access & access_substituted))
            continue;
        decimal x;
        if (!number_value(v, d.value_handle, x)) // missing, or already a share
            continue;
        // No share of a zero total: every row shows as missing.
        const bool defined = sums_[v].usable() && !sums_[v].is_zero();
        set_share(d.value_handle, defined, defined ? sums_[v].ratio(x) : 0);
        note_width(v, d.value_handle);
    }
    return 0;
}

int32_t reference_host::deferred_replay_end(call &) {
    return 0;
}

// Finishing: widths from the stored values, then panels from the widths.

int32_t reference_host::finish_prepare(call &) {
    panels_.clear();
    right_text_ = rule_ = false;
    planned_ = false;
    return 0;
}

int32_t reference_host::finish_measure(call &) {
    for (int v = 1; v <= listing_.ctx.variable_count; v++) {
        int32_t widest = widest_[v];
        if (v == setup_.tag_variable)
            widest = (int32_t)std::to_string(setup_.largest_tag).size();
        widths_[v] = (size_t)v < fixed_widths_.size()
                         ? fixed_widths_[v]
                         : std::max({1, heading_width(columns_[v].name), widest});
    }
    return 0;
}

// Panels of `count` variables of these widths: the keys open each, and
// the others follow while the line holds them.
std::vector<std::vector<int>> reference_host::lay_out(const std::vector<int32_t> &w,
                                                      int count) const {
    std::vector<std::vector<int>> out;
    if (count < 1) {
        out.push_back({});
        return out;
    }
    const int keys = std::max(1, std::min(setup_.key_count, count));
    std::vector<int> key_list;
    int32_t key_width = -2;
    for (int v = 1; v <= keys; v++) {
        key_list.push_back(v);
        key_width += 2 + w[v];
    }
    std::vector<int> slice = key_list;
    int32_t used = key_width;
    for (int v = keys + 1; v <= count; v++) {
        if ((int)slice.size() > keys && used + 2 + w[v] > setup_.line_width) {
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

size_t reference_host::panels_at(const std::vector<int32_t> &at_least) const {
    const int count = listing_.ctx.variable_count;
    std::vector<int32_t> w(columns_.size(), 1);
    for (int v = 1; v <= count; v++) {
        w[v] = std::max(1, heading_width(columns_[v].name));
        if ((size_t)v < at_least.size())
            w[v] = std::max(w[v], at_least[v]);
        if (v == setup_.tag_variable)
            w[v] = std::max(w[v], (int32_t)std::to_string(setup_.largest_tag).size());
    }
    return lay_out(w, count).size();
}

int32_t reference_host::finish_layout(call &) {
    listing_context &ctx = listing_.ctx;
    keys_ = std::max(1, std::min(setup_.key_count, (int)ctx.variable_count));
    panels_ = lay_out(widths_, ctx.variable_count);
    ctx.panel_count = (int32_t)panels_.size();
    return (int32_t)panels_.size();
}

int32_t reference_host::finish_emit(call &c) {
    const char *code = c.ptr<const char>(2);
    const size_t n = strnlen(code, 3);
    right_text_ = n > 1 && code[1] == 'r';
    rule_ = n > 2 && code[2] == 'l';
    planned_ = false; // the alignment may have changed
    return 0;
}

// Pages. page_capacity counts row lines; headings come on top.

int32_t reference_host::row_line_count(listing_context *, int32_t panel) {
    if (panel < 0 || panel > (int32_t)panels_.size()) {
        fail();
        return 0;
    }
    return row_lines(panel);
}

int32_t reference_host::page_prepare(listing_context *, int32_t) {
    panel_starts_ = true;
    return 0;
}

int32_t reference_host::write_row(listing_context *, int32_t panel, int32_t row_tag) {
    if (panel < 0 || panel > (int32_t)panels_.size())
        return fail();
    const int32_t lines = row_lines(panel);
    tag_ = row_tag;
    // Single-pass rows are blocks of every panel, kept apart by a blank
    // line; the module counts that line in its measure too.
    int32_t gap = panel == 0 && page_used_ > 0 ? 1 : 0;
    if (panel_starts_ || pages_ == 0 ||
        (page_used_ > 0 && page_used_ + gap + lines > listing_.ctx.page->page_capacity)) {
        start_page(panel);
        panel_starts_ = false;
        gap = 0;
    }
    if (setup_.renderer) {
        render_row(panel);
    } else {
        if (gap)
            emit('\n');
        if (!planned_ || plans_.size() != panels_.size())
            make_plans();
        if (panel > 0)
            write_panel_row((size_t)panel - 1, true);
        else
            for (size_t s = 0; s < panels_.size(); s++)
                write_panel_row(s, s == 0);
    }
    page_used_ += gap + lines;
    if (panel == 0 || (panel == (int32_t)panels_.size() &&
                       (panel_of_ == 0 || panel_first_ + panel == panel_of_))) {
        rows_listed_++;
        if (setup_.on_listed && (rows_listed_ & 1023) == 0)
            setup_.on_listed(rows_listed_);
    }
    // A listing may far outgrow memory: the sink takes it as it comes.
    if (setup_.sink && used_ >= 65536 && !drain())
        return fail();
    return 0;
}

int32_t reference_host::flush_output(uint32_t) {
    if (setup_.sink) {
        return drain() ? 0 : fail();
    }
    pending_.resize(used_);
    if (output_.empty())
        output_.swap(pending_); // a whole listing may be one flush: no copy
    else
        output_ += pending_;
    pending_.clear();
    used_ = 0;
    return 0;
}

} // namespace lh
