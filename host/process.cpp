// The host process: routine tables, the dispatcher every routine call goes
// through, the recorder, and the stand-in's default behaviours.
#include "process.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "../listing/records.h"
#include "call.h"
#include "pool.h"

extern "C" {
uint32_t host_entry_eax;
uint32_t host_entry_ecx;
#define HOST_ROUTINE(module, number, name, result, params) void host_entry_##name();
#include "../bridge/host_routines.h"
#undef HOST_ROUTINE
void host_entry_unknown();
HOST_CALLED_FROM_IMAGE __attribute__((regparm(2))) int32_t host_dispatch(uint32_t key,
                                                                         const uint32_t *args);
}

namespace host {
namespace {

void *const entries[] = {
#define HOST_ROUTINE(module, number, name, result, params) (void *)host_entry_##name,
#include "../bridge/host_routines.h"
#undef HOST_ROUTINE
};

// Direct entries: plain cdecl functions with each routine's own parameter
// list, put in the tables when nothing records or traces. A call is then the
// bridge's stub, this function and the routine's behaviour; it lays its
// arguments out as the stack held them, so the behaviour sees the same words.
template <routine Id, int Module, int Number, class F> struct direct {
    static void *entry() { return nullptr; } // variadic: the recording path reads its format
};
template <routine Id, int Module, int Number, class R, class... A>
struct direct<Id, Module, Number, R(A...)> {
    HOST_CALLED_FROM_IMAGE static R enter(A... a) {
        call c;
        c.id = Id;
        c.eax = (uint32_t)Module; // what the bridge loads for this slot
        c.ecx = (uint32_t)Number;
        (call_words::put(c.args, a), ...);
        return call_words::result<R>(process::current().direct_call(c));
    }
    static void *entry() { return (void *)&enter; }
};

void *direct_entry(int i) {
    static void *const table[] = {
#define HOST_ROUTINE(module, number, name, result, params)                                         \
    direct<routine::name, module, number, result params>::entry(),
#include "../bridge/host_routines.h"
#undef HOST_ROUTINE
    };
    return table[i];
}

// The routine at each (module, number) slot, looked up in place of a switch:
// the dispatcher runs on every call the module makes.
struct key_table {
    uint8_t slot[process::module_slots][process::routine_slots];
};
constexpr key_table make_key_table() {
    key_table t{};
    for (auto &module : t.slot)
        for (uint8_t &r : module)
            r = (uint8_t)routine::unknown;
#define HOST_ROUTINE(module, number, name, result, params)                                         \
    static_assert(module < process::module_slots && number < process::routine_slots, #name);       \
    t.slot[module][number] = (uint8_t)routine::name;
#include "../bridge/host_routines.h"
#undef HOST_ROUTINE
    return t;
}
static_assert((int)routine::unknown < 256, "a routine fits a byte");
constexpr key_table keys = make_key_table();

routine from_key(uint32_t key) {
    const uint32_t module = key >> 16, number = key & 0xFFFF;
    if (module >= (uint32_t)process::module_slots || number >= (uint32_t)process::routine_slots)
        return routine::unknown;
    return (routine)keys.slot[module][number];
}

// Formats the conversions a host message may use, taking argument words
// from `args` as it goes, at most `most`; returns the number of words
// consumed. What a format asks beyond that shows as "?".
size_t format_message(const char *format, const uint32_t *args, size_t most, std::string &out) {
    size_t used = 0;
    for (const char *p = format; *p; p++) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        p++;
        int longs = 0;
        while (*p == 'l') {
            longs++;
            p++;
        }
        char buf[64];
        switch (*p) {
        case '%':
            out += '%';
            break;
        case 's': {
            if (used + 1 > most) {
                out += '?';
                break;
            }
            const char *s = (const char *)(uintptr_t)args[used++];
            out += s ? s : "(null)";
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
            if (used + (longs >= 2 ? 2 : 1) > most) {
                out += '?';
                break;
            }
            if (longs >= 2) {
                uint64_t v = args[used] | (uint64_t)args[used + 1] << 32;
                used += 2;
                snprintf(buf, sizeof buf,
                         *p == 'u'   ? "%llu"
                         : *p == 'x' ? "%llx"
                                     : "%lld",
                         (unsigned long long)v);
            } else {
                uint32_t v = args[used++];
                if (*p == 'u' || *p == 'x')
                    snprintf(buf, sizeof buf, *p == 'u' ? "%lu" : "%lx", (unsigned long)v);
                else
                    snprintf(buf, sizeof buf, "%ld", (long)(int32_t)v);
            }
            out += buf;
            break;
        default:
            out += '%';
            if (*p)
                out += *p;
            else
                return used;
        }
    }
    return used;
}

} // namespace

process *process::current_ = nullptr;

process::process() {
    if (current_)
        throw std::logic_error("one host process at a time");
    current_ = this;
    for (int m = 0; m < module_slots; m++) {
        for (int r = 0; r < routine_slots; r++)
            tables_[m][r] = (void *)host_entry_unknown;
        vector_[m] = tables_[m];
    }
    memset(use_flags, 0, sizeof use_flags);
    handle.module_vector_table = vector_;
    handle.module_use_flags = use_flags;
    restore_tables();
    restore_defaults();
}

process::~process() {
    current_ = nullptr;
}

void process::restore_tables() {
    for (int i = 0; i < (int)routine::count; i++)
        put_slot((routine)i);
}

// Calling directly, a routine's own plain entry if it has one, else the
// entry that calls its behaviour.
void process::put_slot(routine r) {
    const int i = (int)r;
    void *direct = !direct_ ? nullptr : typed_[i] ? typed_[i] : direct_entry(i);
    tables_[info(r).module][info(r).number] = direct ? direct : entries[i];
}

void process::call_directly(bool on) {
    direct_ = on;
    restore_tables();
}

void process::install(int module, int number, void *code) {
    tables_[module][number] = code;
}
void *process::installed(int module, int number) const {
    return tables_[module][number];
}

void process::on(routine r, behaviour b) {
    bound_[(int)r] = bound_fn();
    behaviour_[(int)r] = std::move(b);
    typed_[(int)r] = nullptr;
    if (direct_)
        put_slot(r);
}

void process::on(routine r, routine_fn fn, void *self) {
    on(r, fn, self, nullptr);
}

void process::on(routine r, routine_fn fn, void *self, void *entry) {
    bound_[(int)r] = {fn, self};
    behaviour_[(int)r] = nullptr;
    typed_[(int)r] = r == routine::host_message ? nullptr : entry; // its format needs reading
    if (direct_)
        put_slot(r);
}

behaviour process::behaviour_of(routine r) const {
    const bound_fn b = bound_[(int)r];
    if (b.fn)
        return [b](call &c) { return b.fn(b.self, c); };
    return behaviour_[(int)r];
}

void process::restore_defaults() {
    for (int i = 0; i < (int)routine::count; i++)
        restore_defaults((routine)i);
}

namespace {

// The stand-in's own behaviours: a value store, the pools, and results that
// let a listing run to its end.
int32_t default_register(void *self, call &c) {
    static_cast<process *>(self)->registered_vectors.push_back(c.arg(1));
    return 1;
}
// The handle goes into the descriptor; it is also the (ignored) result, so
// that the log shows it.
int32_t default_store(void *self, call &c) {
    listing_context *ctx = c.ptr<listing_context>(0);
    const uint32_t h = static_cast<process *>(self)->next_handle++;
    ctx->variables[c.sarg(1)].value_handle = h;
    return (int32_t)h;
}
int32_t one(void *, call &) {
    return 1;
}
int32_t zero(void *, call &) {
    return 0;
}

} // namespace

void *process::default_alloc(uint32_t p, uint32_t size) {
    return pool::from(p)->alloc(size);
}
int32_t process::default_mark(uint32_t p, uint32_t *mark_a, uint32_t *mark_b) {
    pool::from(p)->mark(mark_a, mark_b);
    return 0;
}
int32_t process::default_release(uint32_t p, uint32_t mark_a, uint32_t mark_b) {
    pool::from(p)->release(mark_a, mark_b);
    return 0;
}

void process::restore_defaults(routine r) {
    switch (r) {
    case routine::pool_alloc:
        return typed<routine::pool_alloc>::install<process, &process::default_alloc>(*this, this);
    case routine::pool_mark:
        return typed<routine::pool_mark>::install<process, &process::default_mark>(*this, this);
    case routine::pool_release:
        return typed<routine::pool_release>::install<process, &process::default_release>(*this,
                                                                                         this);
    default:
        break;
    }
    const struct {
        routine id;
        routine_fn fn;
    } own[] = {{routine::module_register, default_register},
               {routine::finish_layout, one},
               {routine::row_line_count, one}};
    routine_fn fn = is_store(r) ? default_store : zero;
    for (const auto &o : own)
        if (o.id == r)
            fn = o.fn;
    on(r, fn, this);
}

int32_t process::dispatch(uint32_t key, uint32_t eax, uint32_t ecx, const uint32_t *args) {
    call c;
    c.id = from_key(key);
    c.eax = eax;
    c.ecx = ecx;
    if (c.id == routine::unknown) {
        if (trace)
            trace(c);
        if (recording)
            log.push_back(c);
        fprintf(stderr, "host: call of unprovided routine (%lu, %lu)\n", (unsigned long)eax,
                (unsigned long)ecx);
        return 0;
    }
    size_t words = (size_t)info(c.id).fixed_words;
    if (c.id == routine::host_message)
        words += format_message((const char *)(uintptr_t)args[0], args + 1,
                                arg_words::capacity - words, c.text);
    else if (c.id == routine::entry_check && args[1])
        c.text = (const char *)(uintptr_t)args[1];
    c.args.assign(args, args + words);
    const bound_fn &b = bound_[(int)c.id];
    const int32_t result = c.result = b.fn                    ? b.fn(b.self, c)
                                      : behaviour_[(int)c.id] ? behaviour_[(int)c.id](c)
                                                              : 0;
    if (trace)
        trace(c);
    if (recording)
        log.push_back(std::move(c));
    return result;
}

void process::record_callback(uint32_t cookie, uint32_t zero) {
    process &p = current();
    if (!p.recording)
        return;
    call c;
    c.id = routine::output_callback;
    c.args = {cookie, zero};
    p.log.push_back(c);
}

std::vector<call> process::calls(routine r) const {
    std::vector<call> out;
    for (const call &c : log)
        if (c.id == r)
            out.push_back(c);
    return out;
}

std::vector<std::string> process::names() const {
    std::vector<std::string> out;
    for (const call &c : log)
        out.push_back(name(c.id));
    return out;
}

size_t process::unknown_calls() const {
    return calls(routine::unknown).size();
}

} // namespace host

namespace host {
namespace {

// What a routine call gives the module while an exception waits for the
// module's caller: no block, or failure.
int32_t refused(routine r) {
    return r == routine::pool_alloc ? 0 : 1;
}

// The dispatcher behind a guard: an exception never crosses the module.
int32_t guarded_dispatch(process &p, uint32_t key, uint32_t eax, uint32_t ecx,
                         const uint32_t *args) {
    if (!p.pending_exception) {
        try {
            return p.dispatch(key, eax, ecx, args);
        } catch (...) {
            p.pending_exception = std::current_exception();
        }
    }
    return refused(from_key(key));
}

} // namespace

// Rare, so out of the way of the quick path.
__attribute__((noinline)) int32_t process::undirected_call(const call &c) {
    return guarded_dispatch(*this, c.eax << 16 | c.ecx, c.eax, c.ecx, c.args.begin());
}

// Inside every direct entry: a call and a return fewer.
__attribute__((always_inline)) inline int32_t process::direct_call(call &c) {
    const bound_fn b = bound_[(int)c.id];
    // Whatever must see or shape the call takes the recording path.
    if (__builtin_expect(!quiet() || !b.fn, 0))
        return undirected_call(c);
    if (c.id == routine::entry_check && c.args[1])
        c.text = (const char *)(uintptr_t)c.args[1];
    try {
        return b.fn(b.self, c);
    } catch (...) {
        pending_exception = std::current_exception();
    }
    return refused(c.id);
}

} // namespace host

// Flattened: the dispatcher's body runs inside this entry, one frame fewer
// on every call.
extern "C" HOST_CALLED_FROM_IMAGE __attribute__((regparm(2), flatten)) int32_t
host_dispatch(uint32_t key, const uint32_t *args) {
    return host::guarded_dispatch(host::process::current(), key, host_entry_eax, host_entry_ecx,
                                  args);
}
