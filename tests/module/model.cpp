// The model works from the host's side only: it reads the descriptors' host
// fields and the host data, and follows the module's writes through what the
// host sees at each call.
#include "model.h"

#include <cstring>

namespace model {
namespace {

// The message is built only when the check fails.
#define NEED(ok, what)                                                                             \
    do {                                                                                           \
        if (!(ok))                                                                                 \
            fail(what);                                                                            \
    } while (0)

driver *current_driver = nullptr;

uint32_t word_at(uint32_t addr) {
    uint32_t v;
    memcpy(&v, (const void *)(uintptr_t)addr, 4);
    return v;
}

// Byte ranges of a record that the module may write.
struct range {
    size_t offset, width;
};
const range ctx_writable[] = {{0x00, 1}, {0x34, 4}, {0x48, 4}, {0x4c, 4},
                              {0x50, 4}, {0xb8, 4}, {0xbc, 4}};
const range var_writable[] = {{0x18, 4}, {0x30, 1}, {0x34, 4}};
// Bytes the module reads: everything else is painted.
const range ctx_read[] = {{0x00, 1}, {0x04, 4}, {0x24, 4}, {0x28, 4}, {0x2c, 4}, {0x30, 4},
                          {0x34, 4}, {0x3c, 4}, {0x48, 4}, {0x4c, 4}, {0x50, 4}, {0x5c, 4},
                          {0x60, 4}, {0x68, 4}, {0xac, 1}, {0xb8, 4}, {0xbc, 4}, {0xc0, 4}};
const range var_read[] = {{0x08, 4}, {0x12, 1}, {0x18, 4}, {0x1c, 4}, {0x24, 4},
                          {0x30, 1}, {0x34, 4}, {0x5c, 4}, {0x60, 4}, {0x84, 1}};

template <size_t N> bool in(const range (&rs)[N], size_t off) {
    for (const range &r : rs)
        if (off >= r.offset && off < r.offset + r.width)
            return true;
    return false;
}

// One flag per byte of a record: inside one of the ranges or not.
struct byte_mask {
    std::vector<bool> on;
    template <size_t N> byte_mask(size_t size, const range (&rs)[N]) : on(size) {
        for (size_t i = 0; i < size; i++)
            on[i] = in(rs, i);
    }
};

void paint_record(void *p, const byte_mask &keep) {
    uint8_t *b = (uint8_t *)p;
    for (size_t i = 0; i < keep.on.size(); i++)
        if (!keep.on[i])
            b[i] = (uint8_t)(0xA5 ^ i);
}

std::string stray_writes(const void *now, const void *then, const byte_mask &skip,
                         const char *what) {
    const uint8_t *a = (const uint8_t *)now, *b = (const uint8_t *)then;
    for (size_t i = 0; i < skip.on.size(); i++)
        if (!skip.on[i] && a[i] != b[i])
            return std::string(what) + " byte " + host::hex((uint32_t)i) + " changed from " +
                   host::hex(b[i]) + " to " + host::hex(a[i]);
    return "";
}

std::string version_text(const char *name, int32_t version) {
    return std::string(name) + ": invalid version " + std::to_string(version) +
           " not equal to 910404";
}

bool has_letter(const char *text, char c) {
    if (!text)
        return false;
    for (; *text; text++)
        if (*text == c)
            return true;
    return false;
}

const range page_read[] = {{0x24, 4}};
const byte_mask ctx_read_mask(sizeof(listing_context), ctx_read);
const byte_mask var_read_mask(sizeof(variable_descriptor), var_read);
const byte_mask page_read_mask(sizeof(page_record), page_read);
const byte_mask ctx_writable_mask(sizeof(listing_context), ctx_writable);
const byte_mask var_writable_mask(sizeof(variable_descriptor), var_writable);

} // namespace

void paint(host::listing &l) {
    paint_record(&l.ctx, ctx_read_mask);
    for (variable_descriptor &d : l.vars)
        paint_record(&d, var_read_mask);
    paint_record(&l.page, page_read_mask);
}

// The context's callback when a listing wants one: recorded like a routine.
void callback(uint32_t cookie, uint32_t zero) {
    host::call c;
    c.id = routine::output_callback;
    c.args = {cookie, zero};
    c.result = current_driver->dispatch(routine::output_callback, c);
    current_driver->host().log.push_back(c);
}

driver::driver(host::process &h, host::image &i) : host_(h), image_(i) {
    current_driver = this;
    for (int r = 0; r < (int)routine::count; r++) {
        routine id = (routine)r;
        host_.on(id, [this, id](host::call &c) { return dispatch(id, c); });
    }
}

driver::~driver() {
    host_.restore_defaults();
    current_driver = nullptr;
}

int driver::tracked() const {
    const listing_context &ctx = l_->ctx;
    if (!ctx.variables || ctx.variable_count <= 0)
        return 0;
    int n = ctx.variable_count < max_vars ? ctx.variable_count : max_vars;
    return n < (int)l_->vars.size() ? n : (int)l_->vars.size() - 1;
}

snapshot driver::take() const {
    const listing_context &ctx = l_->ctx;
    snapshot s;
    s.status = ctx.status;
    s.row_number = ctx.row_number;
    s.pending_a = ctx.pending_mark_a;
    s.pending_b = ctx.pending_mark_b;
    s.rows = host::addr(ctx.rows);
    s.capture_cleared = ctx.capture_cleared;
    s.release_cleared = ctx.release_cleared;
    s.vars = tracked();
    for (int i = 1; i <= s.vars; i++) {
        s.access[i] = ctx.variables[i].access;
        s.handle[i] = ctx.variables[i].value_handle;
        s.counter[i] = ctx.variables[i].replay_counter;
    }
    return s;
}

void driver::start(host::listing &l, script &s) {
    l_ = &l;
    script_ = &s;
    paint(l);
    ctx0_ = l.ctx;
    vars0_ = l.vars;
    page0_ = l.page;
    access0_.clear();
    for (const variable_descriptor &d : l.vars)
        access0_.push_back(d.access);
    host_.clear();
    traces_.clear();
    cursor_ = 0;
    line_call_ = 0;
    list_present_ = false;
    list_ = model_list();
    base_blocks_ = l.pool.blocks();
    mirror_.assign(base_blocks_, block::host);
    leftovers = failed_list_allocs = 0;
    entry_calls = 0;
    null_rows_passed = 0;
    error.clear();
    m_ = take();
}

int32_t driver::dispatch(routine r, host::call &c) {
    trace t;
    t.before = take();
    t.blocks_before = l_->pool.blocks();
    const size_t index = host_.log.size();
    int32_t result = 0;
    listing_context *ctx = &l_->ctx;
    switch (r) {
    case routine::pool_alloc:
        if (!script_->fail_alloc(index))
            result = (int32_t)(uintptr_t)l_->pool.alloc(c.arg(1));
        break;
    case routine::pool_mark:
        l_->pool.mark(c.ptr<uint32_t>(1), c.ptr<uint32_t>(2));
        break;
    case routine::pool_release:
        l_->pool.release(c.arg(1), c.arg(2));
        break;
    case routine::finish_layout:
        result = layout_result;
        break;
    case routine::row_line_count:
        result = line_counts.empty() ? 1 : line_counts[line_call_++ % line_counts.size()];
        break;
    default:
        if (host::is_store(r) && c.sarg(1) >= 1 && c.sarg(1) < (int32_t)l_->vars.size()) {
            result = (int32_t)next_handle++;
            ctx->variables[c.sarg(1)].value_handle = (uint32_t)result;
        }
        break;
    }
    const size_t blocks_mid = l_->pool.blocks();
    script_->after(*this, r, c, index, result);
    t.host_blocks = (int)(l_->pool.blocks() - blocks_mid);
    if (r == routine::pool_mark) {
        t.mark_a = *c.ptr<uint32_t>(1);
        t.mark_b = *c.ptr<uint32_t>(2);
    }
    if (r == routine::finish_emit && c.arg(2))
        memcpy(t.code, c.ptr<char>(2), 4);
    t.after = take();
    t.blocks_after = l_->pool.blocks();
    traces_.push_back(t);
    return result;
}

// ---- checking ----

std::string driver::where() const {
    std::string s = "in " + last_entry_ + ", host call " + std::to_string(cursor_);
    if (cursor_ < host_.log.size())
        s += " " + host_.log[cursor_].str();
    return s;
}

void driver::fail(const std::string &what) {
    if (error.empty()) {
        error = where() + ": " + what + "\nhost calls:\n";
        for (size_t i = 0; i < host_.log.size(); i++)
            error += "  " + std::to_string(i) + " " + host_.log[i].str() + "\n";
    }
    throw mismatch();
}

void driver::need_arg(const host::call &c, size_t i, uint32_t v, const char *what) {
    if (c.arg(i) != v)
        fail(std::string("argument ") + std::to_string(i) + " (" + what + ") is " +
             host::hex(c.arg(i)) + ", expected " + host::hex(v));
}

static bool same(const snapshot &a, const snapshot &b) {
    if (a.status != b.status || a.row_number != b.row_number || a.pending_a != b.pending_a ||
        a.pending_b != b.pending_b || a.rows != b.rows || a.capture_cleared != b.capture_cleared ||
        a.release_cleared != b.release_cleared)
        return false;
    for (int i = 1; i <= a.vars && i <= b.vars; i++)
        if (a.access[i] != b.access[i] || a.handle[i] != b.handle[i] ||
            a.counter[i] != b.counter[i])
            return false;
    return true;
}

void driver::compare(const snapshot &want, const snapshot &got, const char *when) {
    if (same(want, got))
        return;
    std::string d;
    auto field = [&](const char *name, uint32_t w, uint32_t g) {
        if (w != g)
            d += std::string(" ") + name + " " + host::hex(g) + " (expected " + host::hex(w) + ")";
    };
    field("status", want.status, got.status);
    field("row_number", (uint32_t)want.row_number, (uint32_t)got.row_number);
    field("pending_mark_a", want.pending_a, got.pending_a);
    field("pending_mark_b", want.pending_b, got.pending_b);
    field("rows", want.rows, got.rows);
    field("capture_cleared", want.capture_cleared, got.capture_cleared);
    field("release_cleared", want.release_cleared, got.release_cleared);
    for (int i = 1; i <= got.vars && i <= want.vars; i++) {
        std::string v = "var " + std::to_string(i) + " ";
        field((v + "access").c_str(), want.access[i], got.access[i]);
        field((v + "value_handle").c_str(), want.handle[i], got.handle[i]);
        field((v + "replay_counter").c_str(), want.counter[i], got.counter[i]);
    }
    if (!d.empty())
        fail(std::string(when) + ":" + d);
}

const host::call &driver::expect(routine r) {
    if (cursor_ >= host_.log.size())
        fail(std::string("expected a call of ") + host::name(r) + ", the entry made no more");
    const host::call &c = host_.log[cursor_];
    if (c.id != r)
        fail(std::string("expected a call of ") + host::name(r));
    if (cursor_ >= traces_.size())
        fail("call without trace");
    const trace &t = traces_[cursor_];
    compare(m_, t.before, "state seen by the host");
    NEED(mirror_.size() == t.blocks_before, "pool blocks out of step");
    m_ = t.after;
    if (r == routine::pool_release)
        mirror_.resize(t.blocks_after);
    for (int i = 0; i < t.host_blocks; i++)
        mirror_.push_back(block::host);
    cursor_++;
    return c;
}

uint32_t driver::m_alloc(uint32_t size, block kind) {
    const host::call &c = expect(routine::pool_alloc);
    need_arg(c, 0, l_->ctx.pool, "pool");
    need_arg(c, 1, size, "size");
    const trace &t = traces_[cursor_ - 1];
    if (c.result)
        mirror_.push_back(kind);
    NEED(mirror_.size() == t.blocks_after, "pool blocks out of step after pool_alloc");
    return (uint32_t)c.result;
}

bool driver::replayed(int i) const {
    const variable_descriptor &d = l_->ctx.variables[i];
    return d.deferral < 0 && d.deferred_uses > 0;
}

void driver::m_mask() {
    for (int i = 1; i <= m_.vars; i++)
        m_.access[i] &= 3;
}

void driver::m_substitute(const model_row &row, bool replayed_only) {
    if (row.slots.empty()) {
        null_rows_passed++;
        return; // no value array: nothing stored
    }
    for (int i = 1; i <= m_.vars; i++) {
        if (replayed_only && !replayed(i))
            continue;
        if (row.slots[i] != 0) {
            m_.access[i] |= 4;
            m_.handle[i] = row.slots[i];
        }
    }
}

bool driver::m_prologue(const char *name) {
    const host::call &c = expect(routine::entry_check);
    need_arg(c, 0, ctx_addr(), "context");
    NEED(c.text == name, "entry_check named " + c.text + ", expected " + name);
    if (c.result != 0)
        return false;
    const int32_t version = l_->ctx.interface_version;
    if (version != interface_version_expected) {
        const host::call &m = expect(routine::host_message);
        NEED(strcmp(m.ptr<const char>(0), "%s: invalid version %li not equal to %li") == 0,
             "message format");
        NEED(m.text == version_text(name, version), "message text \"" + m.text + "\"");
    }
    return true;
}

void driver::m_flush() {
    if (l_->ctx.output_callback) {
        const host::call &c = expect(routine::output_callback);
        need_arg(c, 0, l_->ctx.output_cookie, "cookie");
        need_arg(c, 1, 0, "zero");
    } else {
        const host::call &c = expect(routine::flush_output);
        need_arg(c, 0, l_->ctx.output_handle, "output handle");
    }
}

// The row list a first capture allocates, with the marks its release goes
// back to: those the host set aside, else the ones just taken.
bool driver::m_start_list(uint32_t mark_a, uint32_t mark_b) {
    const uint32_t list = m_alloc(24, block::list);
    m_.rows = list;
    if (!list) {
        mirror_.back() = block::leftover;
        failed_list_allocs++;
        return false;
    }
    list_present_ = true;
    list_ = model_list();
    list_.addr = list;
    if (m_.pending_a) {
        list_.mark_a = m_.pending_a;
        list_.mark_b = m_.pending_b;
        m_.pending_a = m_.pending_b = 0;
    } else {
        list_.mark_a = mark_a;
        list_.mark_b = mark_b;
    }
    return true;
}

// The store routine a captured value of variable i calls, and its arguments.
void driver::m_expect_store(int i, const variable_descriptor &d, uint32_t data, uint32_t value) {
    routine call = routine::unknown;
    std::vector<uint32_t> args = {ctx_addr(), (uint32_t)i};
    switch ((char)d.type_code) {
    case 'L':
        call = routine::store_int64;
        args.push_back(word_at(value));
        args.push_back(word_at(value + 4));
        break;
    case 'c':
    case 't':
        call = d.type_code == 'c' ? routine::store_char : routine::store_text;
        args.push_back(data);
        args.push_back(d.length);
        break;
    case 'f':
    case 'p':
        call = routine::store_double;
        args.push_back(word_at(value));
        args.push_back(word_at(value + 4));
        args.push_back(d.length);
        break;
    case 'i':
    case 'l':
        call = routine::store_int;
        args.push_back(word_at(value));
        break;
    case 's': {
        int16_t s;
        memcpy(&s, (const void *)(uintptr_t)value, 2);
        call = routine::store_int;
        args.push_back((uint32_t)(int32_t)s);
        break;
    }
    default:
        break;
    }
    if (call != routine::unknown) {
        const host::call &c = expect(call);
        NEED(c.args.size() == args.size(), "argument count");
        for (size_t a = 0; a < args.size(); a++)
            need_arg(c, a, args[a], "store");
    }
}

int32_t driver::m_zprls(int32_t tag) {
    if (!m_prologue("zprls"))
        return -1;
    const listing_context &ctx = l_->ctx;
    m_.capture_cleared = 0;
    const host::call &mk = expect(routine::pool_mark);
    need_arg(mk, 0, ctx.pool, "pool");
    NEED(mk.arg(1) && mk.arg(2) && mk.arg(1) != mk.arg(2), "two mark words");
    const uint32_t mark_a = traces_[cursor_ - 1].mark_a, mark_b = traces_[cursor_ - 1].mark_b;

    model_row row;
    row.tag = tag;
    row.node = m_alloc(12, block::node);
    if (!row.node) {
        m_.status |= 4;
        return -1;
    }
    if (!list_present_ && !m_start_list(mark_a, mark_b))
        return -1;
    list_.rows.push_back(row);
    model_row &r = list_.rows.back();
    const uint32_t slots = (uint32_t)ctx.row_slots + 1;
    r.slots_addr = m_alloc(slots * 4, block::values);
    if (!r.slots_addr) {
        m_.status |= 4;
        return -1;
    }
    r.slots.assign(slots, 0);
    list_.row_count++;

    for (int i = 1; i <= ctx.variable_count; i++) {
        const variable_descriptor &d = ctx.variables[i];
        if (d.deferral < 0 && !list_.has_deferred) {
            need_arg(expect(routine::deferred_begin), 0, ctx_addr(), "context");
            list_.has_deferred = 1;
        }
        const uint8_t access = m_.access[i];
        const uint32_t data = host::addr(d.data_ref);
        uint32_t value = 0;
        bool store = false, keep = false;
        if (access == 0) {
            if (!data)
                continue;
            store = d.capture_direct != 0;
            value = data;
        } else if (access == 1) {
            if (!data)
                continue;
        } else if (access == 2) {
            const uint32_t base = word_at(data);
            if (!base)
                continue;
            value = base + (uint32_t)d.data_offset;
            store = true;
        } else {
            keep = true;
        }
        if (store) {
            const char type = (char)d.type_code;
            if (type == ' ')
                continue;
            m_expect_store(i, d, data, value);
            keep = true;
        }
        if (keep && i <= m_.vars)
            r.slots[i] = m_.handle[i];
        if (m_.status != 0) {
            m_.status |= 4;
            return -1;
        }
    }

    if (list_.has_deferred) {
        m_.pending_a = 0;
        need_arg(expect(routine::deferred_row_end), 0, ctx_addr(), "context");
    } else {
        m_.row_number++;
        m_mask();
    }
    return 0;
}

int32_t driver::m_zprlsw2() {
    if (!m_prologue("zprlsw2"))
        return -1;
    if (!list_present_)
        return -1;
    for (int i = 1; i <= m_.vars; i++)
        m_.counter[i] = 0;
    m_.row_number = 0;
    for (const model_row &row : list_.rows) {
        m_substitute(row, true);
        m_.pending_a = 0;
        const host::call &c = expect(routine::deferred_replay_row);
        need_arg(c, 0, ctx_addr(), "context");
        if (c.result != 0)
            return -1;
        m_.row_number++;
    }
    m_.row_number = 0;
    need_arg(expect(routine::deferred_replay_end), 0, ctx_addr(), "context");
    return 0;
}

int32_t driver::m_zprlse(const char *options) {
    if (!m_prologue("zprlse"))
        return -1;
    if (!list_present_)
        return -1;
    if (list_.has_deferred) {
        const host::call &c = expect(routine::deferred_finish);
        need_arg(c, 0, ctx_addr(), "context");
        if (c.result != 0)
            return -1;
    }
    auto layout = [&]() {
        need_arg(expect(routine::finish_prepare), 0, ctx_addr(), "context");
        const host::call &m = expect(routine::finish_measure);
        need_arg(m, 0, ctx_addr(), "context");
        need_arg(m, 1, 0, "zero");
        const host::call &c = expect(routine::finish_layout);
        need_arg(c, 0, ctx_addr(), "context");
        need_arg(c, 1, host::addr(options), "options");
        need_arg(c, 2, 0, "zero");
        return c.result;
    };
    int32_t result = layout();
    if (result <= 0)
        return -1;
    bool replay = false;
    for (int i = 1; i <= l_->ctx.variable_count; i++)
        replay |= replayed(i);
    if (replay) {
        if (m_zprlsw2() != 0)
            return -1;
        result = layout();
        if (result <= 0)
            return -1;
    }
    const host::call &e = expect(routine::finish_emit);
    need_arg(e, 0, ctx_addr(), "context");
    need_arg(e, 1, 0, "zero");
    const char want[4] = {'t', has_letter(options, 'r') ? 'r' : ' ',
                          has_letter(options, 'l') ? 'l' : ' ', 0};
    NEED(memcmp(traces_[cursor_ - 1].code, want, 4) == 0,
         std::string("option code \"") + std::string(traces_[cursor_ - 1].code, 3) + "\"");
    if (m_.status != 0)
        return -1;
    return result;
}

int32_t driver::m_zprlsp() {
    if (!m_prologue("zprlsp"))
        return -1;
    const listing_context &ctx = l_->ctx;
    auto panels = [&]() -> int32_t {
        if (!list_present_)
            return -1;
        m_.pending_a = 0;
        int32_t first = 1, last = ctx.panel_count;
        if (ctx.single_pass)
            first = last = 0;
        for (int32_t p = first; p <= last; p++) {
            const int32_t capacity = ctx.page->page_capacity;
            uint32_t lines = ctx.single_pass ? (uint32_t)-1 : 0;
            for (const model_row &row : list_.rows) {
                m_substitute(row, false);
                const host::call &c = expect(routine::row_line_count);
                need_arg(c, 0, ctx_addr(), "context");
                need_arg(c, 1, (uint32_t)p, "panel");
                lines += (uint32_t)c.result;
                if (ctx.single_pass)
                    lines++;
                m_mask();
                if (m_.status != 0)
                    return -1;
                if ((int32_t)lines > capacity)
                    break;
            }
            const host::call &pp = expect(routine::page_prepare);
            need_arg(pp, 0, ctx_addr(), "context");
            need_arg(pp, 1, lines, "lines");
            for (const model_row &row : list_.rows) {
                m_substitute(row, false);
                const host::call &w = expect(routine::write_row);
                need_arg(w, 0, ctx_addr(), "context");
                need_arg(w, 1, (uint32_t)p, "panel");
                need_arg(w, 2, (uint32_t)row.tag, "row_tag");
                if (w.result != 0)
                    return -1;
                if (ctx.single_pass)
                    m_flush();
            }
        }
        return 0;
    };
    const int32_t result = panels();
    m_flush();
    return result;
}

int32_t driver::m_zprlsf() {
    const host::call &c = expect(routine::entry_check);
    need_arg(c, 0, ctx_addr(), "context");
    NEED(c.text == "zprlsf", "entry_check named " + c.text);
    if (c.result > 0)
        return 0;
    if (m_.status & 1)
        return 0;
    if (l_->ctx.variables)
        m_mask();
    uint32_t a = 0, b = 0;
    if (list_present_) {
        a = list_.mark_a;
        b = list_.mark_b;
    } else {
        a = m_.pending_a;
        b = m_.pending_b;
    }
    if (a != 0) {
        const host::call &r = expect(routine::pool_release);
        need_arg(r, 0, l_->ctx.pool, "pool");
        need_arg(r, 1, a, "mark word 1");
        need_arg(r, 2, b, "mark word 2");
    }
    m_.status &= (uint8_t)~4;
    m_.release_cleared = 0;
    m_.rows = 0;
    list_present_ = false;
    list_ = model_list();
    return 0;
}

int32_t driver::m_zprlsep(const char *options) {
    const host::call &c = expect(routine::entry_check);
    need_arg(c, 0, ctx_addr(), "context");
    NEED(c.text == "zprlsep", "entry_check named " + c.text);
    if (c.result != 0)
        return -1;
    const int32_t version = l_->ctx.interface_version;
    if (version != interface_version_expected)
        NEED(expect(routine::host_message).text == version_text("zprlsep", version),
             "message text");
    int32_t result = m_zprlse(options);
    m_zprlsp();
    if (m_.status != 0)
        result = -1;
    m_zprlsf();
    return result;
}

void driver::compare_rows() {
    if (!list_present_)
        return;
    const row_list *list = l_->ctx.rows;
    NEED(list && host::addr(list) == list_.addr, "row list address");
    NEED(host::addr(list->first_node) == list_.rows.front().node, "first_node");
    NEED(host::addr(list->last_node) == list_.rows.back().node, "last_node");
    NEED(list->release_mark_a == list_.mark_a && list->release_mark_b == list_.mark_b,
         "release mark");
    NEED(list->row_count == list_.row_count, "row_count " + std::to_string(list->row_count));
    NEED(list->has_deferred == list_.has_deferred, "has_deferred");
    const row_node *node = list->first_node;
    for (size_t k = 0; k < list_.rows.size(); k++) {
        const model_row &r = list_.rows[k];
        auto which = [k] { return "row " + std::to_string(k) + " "; };
        NEED(host::addr(node) == r.node, which() + "node");
        NEED(node->row_tag == r.tag, which() + "row_tag");
        NEED(host::addr(node->value_slots) == r.slots_addr, which() + "value_slots");
        for (size_t i = 0; i < r.slots.size(); i++)
            NEED(node->value_slots[i] == r.slots[i],
                 which() + "slot " + std::to_string(i) + " holds " +
                     host::hex(node->value_slots[i]) + ", expected " + host::hex(r.slots[i]));
        const uint32_t next = k + 1 < list_.rows.size() ? list_.rows[k + 1].node : 0;
        NEED(host::addr(node->next_node) == next, which() + "next_node");
        node = node->next_node;
    }
}

template <class F> int32_t driver::run(const char *name, int32_t actual, F model) {
    entry_calls++;
    if (failed())
        return actual;
    last_entry_ = name;
    try {
        const int32_t want = model();
        NEED(cursor_ == host_.log.size(), "the entry made a call the model does not expect");
        NEED(host_.unknown_calls() == 0, "call of an unprovided routine");
        NEED(actual == want, std::string(name) + " returned " + std::to_string(actual) +
                                 ", expected " + std::to_string(want));
        compare(m_, take(), "state after the entry");
        compare_rows();
    } catch (mismatch &) {
    }
    return actual;
}

// The module's entry on the listing's context, then the model of it over
// the calls the entry made.
#define WITH_LISTING_CONTEXT(...) (&l_->ctx __VA_OPT__(, ) __VA_ARGS__)
#define LISTING_ENTRY(slot, name, result, params, args)                                            \
    result driver::name params {                                                                   \
        m_ = take();                                                                               \
        cursor_ = host_.log.size();                                                                \
        const int32_t actual = image_.name WITH_LISTING_CONTEXT args;                              \
        return run(#name, actual, [&] { return m_##name args; });                                  \
    }
#include "listing/entry_list.h"
#undef LISTING_ENTRY
#undef WITH_LISTING_CONTEXT

bool driver::needs_release() const {
    return list_present_;
}

void driver::check_released() {
    if (failed())
        return;
    last_entry_ = "the final check";
    try {
        const listing_context &ctx = l_->ctx;
        NEED(!list_present_ && ctx.rows == nullptr, "a row list is still held");
        NEED((ctx.status & 4) == 0, "status bit 0x04 left");
        for (int i = 1; ctx.variables && i <= ctx.variable_count; i++)
            NEED(ctx.variables[i].access <= 3,
                 "var " + std::to_string(i) + " access " + host::hex(ctx.variables[i].access));
        NEED(l_->pool.bad_releases == 0, "a release to a mark the pool does not know");
        NEED(mirror_.size() == l_->pool.blocks(),
             "pool holds " + std::to_string(l_->pool.blocks()) + " blocks, expected " +
                 std::to_string(mirror_.size()));
        for (size_t i = base_blocks_; i < mirror_.size(); i++) {
            NEED(mirror_[i] == block::host || mirror_[i] == block::leftover,
                 "block " + std::to_string(i) + " of the module still held after release");
            leftovers += mirror_[i] == block::leftover;
        }
        NEED(leftovers <= failed_list_allocs, "more leftover nodes than failed list allocations");
        std::string s = stray_writes(&ctx, &ctx0_, ctx_writable_mask, "context");
        for (size_t i = 0; s.empty() && i < l_->vars.size(); i++)
            s = stray_writes(&l_->vars[i], &vars0_[i], var_writable_mask, "a descriptor");
        if (s.empty() && memcmp(&l_->page, &page0_, sizeof page0_) != 0)
            s = "page record changed";
        NEED(s.empty(), s);
    } catch (mismatch &) {
    }
}

namespace {

struct clean_script : script {};

const int32_t fresh_values[max_vars + 2] = {0, 11, 22, 33, 44, 55, 66, 77, 88, 99};
const int32_t *const fresh_base = fresh_values;

// The host's own preparation of a new listing on a context: its fields set
// afresh, the module's left as they are.
void prepare_fresh(host::listing &l) {
    listing_context &c = l.ctx;
    c.status = 0;
    c.row_number = 0;
    c.pending_mark_a = c.pending_mark_b = 0;
    c.interface_version = interface_version_expected;
    c.single_pass = 0;
    c.panel_count = 1;
    c.output_callback = nullptr;
    c.output_handle = 0x707;
    l.page.page_capacity = 60;
    for (size_t i = 1; i < l.vars.size(); i++) {
        variable_descriptor &d = l.vars[i];
        d.type_code = 'i';
        d.length = 4;
        d.capture_direct = 1;
        d.deferral = 0;
        d.deferred_uses = 0;
        d.value_handle = 0;
        if ((d.access & access_mode_mask) == access_indirect) {
            d.data_ref = &fresh_base;
            d.data_offset = (int32_t)(4 * i);
        } else {
            d.data_ref = &fresh_values[i];
            d.data_offset = 0;
        }
    }
}

} // namespace

void driver::check_fresh_listing() {
    if (failed())
        return;
    host::listing *saved = l_;
    script *saved_script = script_;
    clean_script clean;
    script_ = &clean;
    const int32_t saved_layout = layout_result;
    const std::vector<int32_t> saved_lines = line_counts;
    layout_result = 1;
    line_counts.clear();

    // The entries' results, the blocks left, and every call with the words
    // that differ between two contexts named for what they stand for.
    auto run_fresh = [&](host::listing &f) {
        l_ = &f;
        prepare_fresh(f);
        host_.clear();
        traces_.clear();
        next_handle = 0x5000;
        uint32_t id, base;
        f.pool.mark(&id, &base);
        std::vector<std::string> out;
        int32_t results[3];
        results[0] = image_.zprls(&f.ctx, 1);
        results[1] = image_.zprls(&f.ctx, 2);
        results[2] = image_.zprlsep(&f.ctx, "rl");
        for (int32_t r : results)
            out.push_back("entry result = " + std::to_string(r));
        out.push_back("blocks = " + std::to_string(f.pool.blocks() - base));
        host::render_options how;
        size_t k = 0;
        how.every_word = true;
        how.names = [&](const host::call &c, size_t a) -> std::string {
            const uint32_t v = c.arg(a);
            if (c.id == routine::pool_mark && a > 0)
                return "&mark";
            if (c.id == routine::pool_release && a == 2)
                return "+" + host::hex(v - base);
            if (c.id == routine::host_message && a == 0) // the format as well as its text
                return host::hex(v);
            if (c.id == routine::finish_emit && a == 2)
                return "code " + host::hex(word_at(host::addr(traces_[k].code)));
            if (v == host::addr(&f.ctx))
                return "ctx";
            if (v == f.pool.handle())
                return "pool";
            if (v == id && c.id == routine::pool_release)
                return "id";
            return "";
        };
        for (; k < host_.log.size(); k++) {
            host::call c = host_.log[k];
            if (c.id == routine::pool_alloc) // where a block lands is no difference
                c.result = c.result != 0;
            out.push_back(host::render(c, how));
        }
        return out;
    };

    const std::vector<std::string> again = run_fresh(*saved);
    host::listing fresh(saved->vars.size() > 0 ? (int)saved->vars.size() - 1 : 0);
    fresh.ctx.variable_count = saved->ctx.variable_count;
    fresh.ctx.row_slots = saved->ctx.row_slots;
    for (size_t i = 1; i < fresh.vars.size(); i++)
        fresh.vars[i].access =
            saved->ctx.variable_count > 0 ? (uint8_t)(access0_[i] & access_mode_mask) : access0_[i];
    const std::vector<std::string> anew = run_fresh(fresh);

    l_ = saved;
    script_ = saved_script;
    layout_result = saved_layout;
    line_counts = saved_lines;
    if (again != anew) {
        error = "a fresh listing on the same context differs from one on a new context:\n";
        for (size_t k = 0; k < again.size() || k < anew.size(); k++) {
            const std::string a = k < again.size() ? again[k] : "-";
            const std::string b = k < anew.size() ? anew[k] : "-";
            error += (a == b ? "    " : " != ") + a + (a == b ? "" : "   |   " + b) + "\n";
        }
    }
}

} // namespace model
