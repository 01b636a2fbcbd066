// The reference host's routines. Each behaviour reads the context it is
// called with and the descriptors as the module left them: while the module
// hands a row over, every descriptor carries that row's stored handle. The
// work is the store's, the layout's or the page writer's; what is left here
// is which of them a routine asks, and the deferred totals.
#include "reference_host/reference_host.h"

#include <algorithm>
#include <cstring>

namespace lh {
namespace {

std::vector<column> at_least(std::vector<column> columns, size_t size) {
    columns.resize(std::max(columns.size(), size));
    return columns;
}

} // namespace

reference_host::reference_host(process &host, listing &l, std::vector<column> columns,
                               host_setup setup)
    : host_(host), listing_(l), deferred_running_(setup.deferred_running),
      from_fields_(setup.from_fields), compact_(setup.compact_handles),
      columns_(at_least(std::move(columns), l.vars.size())),
      store_(columns_, setup.compact_handles),
      layout_(columns_, setup.pages.line_width, setup.pages.key_count, setup.pages.tag_variable,
              setup.pages.largest_tag),
      pages_(store_, layout_, std::move(setup.pages)), sums_(columns_.size()),
      fields_(columns_.size()) {
    listing_.ctx.output_callback = nullptr;
    register_routines();
}

void reference_host::begin_listing(std::vector<column> columns) {
    columns_ = std::move(columns);
    sums_.assign(columns_.size(), decimal_sum());
    layout_.take_columns();
    store_.clear();
}

void reference_host::begin_listing() {
    store_.clear();
    layout_.begin();
}

size_t reference_host::panels_at(const std::vector<int32_t> &at_least) const {
    return layout_.panels_at(at_least, listing_.ctx.variable_count);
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

bool reference_host::index_ok(int32_t index) const {
    return index >= 1 && index <= listing_.ctx.variable_count;
}

bool reference_host::panel_ok(int32_t panel) const {
    return panel >= 0 && panel <= (int32_t)layout_.panels().size();
}

int32_t reference_host::keep(int32_t index, uint32_t handle) {
    listing_.ctx.variables[index].value_handle = handle;
    return (int32_t)handle;
}

int32_t reference_host::fail() {
    listing_.ctx.status |= status_host_failed;
    return 1;
}

// The value store; each value is measured as it is stored, where its text
// or number is at hand.

int32_t reference_host::store_bytes(listing_context *, int32_t index, const void *ref,
                                    uint32_t length) {
    if (!index_ok(index))
        return fail();
    const char *bytes = (const char *)ref;
    // The field the capture handed over has no NUL inside: the reader
    // refuses one.
    field_read &r = fields_[index];
    const uint32_t n = from_fields_ && bytes == r.field && r.size <= length
                           ? r.size
                           : (uint32_t)strnlen(bytes, length);
    r.field = nullptr;
    const text_look look = look_of(bytes, n);
    if (layout_.measuring(index))
        layout_.note(index, text_width(bytes, n, look));
    return keep(index, store_.store_text(bytes, n, look));
}

int32_t reference_host::store_double(listing_context *, int32_t index, uint64_t bits, uint32_t) {
    if (!index_ok(index))
        return fail();
    if (const uint32_t handle = written_handle(index, bits))
        return keep(index, handle);
    double f;
    memcpy(&f, &bits, sizeof f);
    layout_.note_real(index, f);
    return keep(index, store_.store_real(f));
}

// The number the capture read from a field of a fixed-places or 64-bit
// column: the survey chose the places so that a double shows as the
// field's digits, and a whole number shows as its digits anyway. Not for a
// deferred variable, which the replay turns into shares.
uint32_t reference_host::written_handle(int32_t index, uint64_t bits) {
    field_read &r = fields_[index];
    const char *const field = r.field;
    r.field = nullptr;
    if (!from_fields_ || !compact_ || !field || r.bits != bits || deferred(index))
        return 0;
    const column &c = columns_[index];
    int32_t width = 0;
    const uint32_t handle = c.format == 'f' || c.format == 'i'
                                ? store_.store_written(field, r.size, c.decimals, c.as_shown, width)
                                : 0;
    if (handle)
        layout_.note(index, width);
    return handle;
}

template <class Whole> int32_t reference_host::store_whole(int32_t index, Whole number) {
    if (!index_ok(index))
        return fail();
    layout_.note_whole(index, number);
    return keep(index, store_.store_whole(number, !deferred(index)));
}

int32_t reference_host::store_int(listing_context *, int32_t index, int32_t number) {
    return store_whole(index, number);
}

// A 64-bit number beyond a compact handle's would take 13 bytes; its
// digits take none.
int32_t reference_host::store_int64(listing_context *, int32_t index, uint64_t number) {
    if (index_ok(index))
        if (const uint32_t handle = written_handle(index, number))
            return keep(index, handle);
    return store_whole(index, (int64_t)number);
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
        if (store_.number_value(v, listing_.ctx.variables[v].value_handle, d))
            sums_[v].add(d);
    return 0;
}

// The shares replace the stored numbers, so their widths start over.
int32_t reference_host::deferred_finish(call &) {
    for (int v : deferred_)
        if (listing_.ctx.variables[v].deferred_uses > 0)
            layout_.forget(v);
    return 0;
}

int32_t reference_host::deferred_replay_row(call &) {
    for (int v : deferred_) {
        const variable_descriptor &d = listing_.ctx.variables[v];
        if (d.deferred_uses <= 0 || !(d.access & access_substituted))
            continue;
        decimal x;
        if (!store_.number_value(v, d.value_handle, x)) // missing, or already a share
            continue;
        // No share of a zero total: every row shows as missing.
        const bool defined = sums_[v].usable() && !sums_[v].is_zero();
        store_.set_share(d.value_handle, defined, defined ? sums_[v].ratio(x) : 0);
        layout_.note(v, store_.width_of(v, d.value_handle));
    }
    return 0;
}

int32_t reference_host::deferred_replay_end(call &) {
    return 0;
}

// Finishing: widths from the stored values, then panels from the widths.

int32_t reference_host::finish_prepare(call &) {
    layout_.prepare();
    return 0;
}

int32_t reference_host::finish_measure(call &) {
    layout_.measure(listing_.ctx.variable_count);
    return 0;
}

int32_t reference_host::finish_layout(call &) {
    listing_context &ctx = listing_.ctx;
    ctx.panel_count = (int32_t)layout_.lay_out(ctx.variable_count);
    return ctx.panel_count;
}

// The option code: "r" right-aligns text, "l" rules the headings.
int32_t reference_host::finish_emit(call &c) {
    const char *code = c.ptr<const char>(2);
    const size_t n = strnlen(code, 3);
    layout_.set_options(n > 1 && code[1] == 'r', n > 2 && code[2] == 'l');
    return 0;
}

// Pages.

int32_t reference_host::row_line_count(listing_context *, int32_t panel) {
    if (!panel_ok(panel)) {
        fail();
        return 0;
    }
    return pages_.row_lines(listing_.ctx, panel);
}

int32_t reference_host::page_prepare(listing_context *, int32_t) {
    pages_.prepare();
    return 0;
}

int32_t reference_host::write_row(listing_context *, int32_t panel, int32_t row_tag) {
    if (!panel_ok(panel))
        return fail();
    return pages_.write_row(listing_.ctx, panel, row_tag) ? 0 : fail();
}

int32_t reference_host::flush_output(uint32_t) {
    return pages_.flush() ? 0 : fail();
}

// The layout and the page writer without the module: the widths are the
// headings' (and the row number's), as a listing's are before any value.
bool headings_page(page_setup setup, std::vector<column> columns, const std::string &options,
                   bool single_pass, std::string &error) {
    const int count = (int)columns.size() - 1;
    const value_store store(columns, false);
    layout lay(columns, setup.line_width, setup.key_count, setup.tag_variable, setup.largest_tag);
    lay.set_options(options.find('r') != std::string::npos, options.find('l') != std::string::npos);
    lay.measure(count);
    lay.lay_out(count);
    page_writer pages(store, lay, std::move(setup));
    if (pages.headings_only(single_pass))
        return true;
    error = pages.sink_error();
    return false;
}

} // namespace lh
