// The host stand-in's routine tables, recorder, pool and image loader.
#include "host.h"
#include "text.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "../image/image.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include "pe_image.h"
#endif

extern "C" {
// Plays the host for a loaded image: it fills the handle's routine tables with entry points,
// answers the calls that arrive through them and logs them. A process must exist before an image
// is built, because the image's mcn_main receives that process's handle and its init may call back
// at once. Each call reaches host_dispatch, which finds the one current process, turns the key
// into a routine and runs the behaviour set for it. Pools hand out the memory those behaviours
// serve, and a listing bundles a context with its variables, page and pool.
uint32_t host_entry_eax;
uint32_t host_entry_ecx;
#define HOST_ROUTINE(module, number, name, result, params) void host_entry_##name();
#include "../bridge/host_routines.h"
#undef HOST_ROUTINE
void host_entry_unknown();
// With regparm(2) the key and the argument pointer arrive in registers, not on the stack, so this
// declaration, the definition and the callers must agree on it.
HOST_CALLED_FROM_IMAGE __attribute__((regparm(2))) int32_t host_dispatch(uint32_t key,
                                                                         const uint32_t *args);
}

namespace host {
namespace {

// A parameter list read from its types: how each argument is shown and how
// many stack words the fixed part takes.
template <class T> constexpr arg_kind kind_of() {
    // The order of the tests matters: context and text are pointers too, so they come before the
    // general pointer test, and the eight-byte test comes before signedness so that a 64-bit value
    // is not taken for a single word.
    if constexpr (std::is_same_v<T, listing_context *>)
        return arg_kind::context;
    else if constexpr (std::is_same_v<T, const char *>)
        return arg_kind::text;
    else if constexpr (std::is_pointer_v<T>)
        return arg_kind::pointer;
    else if constexpr (sizeof(T) == 8)
        return arg_kind::wide;
    else if constexpr (std::is_signed_v<T>)
        return arg_kind::signed_word;
    else
        return arg_kind::word;
}
template <class T> constexpr int words_of() {
    // Rounds up to whole stack words: a uint64_t takes two, an int32_t one.
    return (int)((sizeof(T) + 3) / 4);
}
template <class F> struct signature;
template <class R, class... A> struct signature<R(A...)> {
    static constexpr arg_kind returns = kind_of<R>();
    // The extra element holds the end mark, so a reader needs no count and the array is not empty
    // even for a routine without parameters.
    static constexpr arg_kind args[sizeof...(A) + 1] = {kind_of<A>()..., arg_kind::end};
    static constexpr int words = (0 + ... + words_of<A>());
    static constexpr bool variadic = false;
};
// Matches a parameter list that ends in an ellipsis and inherits the fixed part, so words and args
// describe only what stands before the ellipsis.
template <class R, class... A> struct signature<R(A..., ...)> : signature<R(A...)> {
    static constexpr bool variadic = true;
};

const arg_kind callback_args[] = {arg_kind::word, arg_kind::word, arg_kind::end};
const arg_kind no_args[] = {arg_kind::end};

// Indexed by the routine value, so the rows must follow the enum's order. The last two have no
// line in the list and carry module -1, which must not be used as a table index.
const routine_info infos[] = {
#define HOST_ROUTINE(module, number, name, result, params)                                         \
    {module,                                                                                       \
     number,                                                                                       \
     #name,                                                                                        \
     signature<result params>::words,                                                              \
     signature<result params>::returns,                                                            \
     signature<result params>::args,                                                               \
     signature<result params>::variadic},
#include "../bridge/host_routines.h"
#undef HOST_ROUTINE
    {-1, -1, "output_callback", 2, arg_kind::word, callback_args, false},
    {-1, -1, "unknown", 0, arg_kind::signed_word, no_args, false},
};
static_assert(sizeof infos / sizeof infos[0] == (size_t)routine::unknown + 1, "one per routine");

// Runs parallel to infos, from the same list, so entries[i] is the code for infos[i];
// restore_tables relies on that pairing.
void *const entries[] = {
#define HOST_ROUTINE(module, number, name, result, params) (void *)host_entry_##name,
#include "../bridge/host_routines.h"
#undef HOST_ROUTINE
};

// The routine at each (module, number) slot, looked up in place of a switch:
// the dispatcher runs on every call the module makes.
struct key_table {
    uint8_t slot[process::module_slots][process::routine_slots];
};
// Each slot starts as unknown and the list then overwrites its own. As the table is built at
// compile time, a number outside the slots stops the build.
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
    // The module sits in the high half of the key: 0x00BE0017 is module 190, routine 23, which is
    // pool_alloc.
    const uint32_t module = key >> 16, number = key & 0xFFFF;
    if (module >= (uint32_t)process::module_slots || number >= (uint32_t)process::routine_slots)
        return routine::unknown;
    return (routine)keys.slot[module][number];
}

// Calls from the image carry no process, so the dispatcher and record_callback find it here. The
// constructor sets it and the destructor clears it.
process *current_process = nullptr;

// What mcn_main gave must be an image record before anything it points to is
// called; the reason it is not, or null.
const char *record_fault(const uint8_t *record) {
    static const char tag[] = "LUM_Image_Information=";
    if (!record)
        return "mcn_main gave no record";
    // The tag's closing zero is left out of the comparison, so the record's text may run on after
    // the equals sign.
    if (memcmp(record, tag, sizeof tag - 1) != 0)
        return "its record has no image tag";
    const uint8_t *const *list;
    memcpy(&list, record + 0x54, 4);
    if (!list || !list[0])
        return "its record lists no module";
    void *init;
    memcpy(&init, list[0] + 0x18, 4);
    return init ? nullptr : "its module has no init routine";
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
        // Two l's make a 64-bit conversion that takes two argument words; one l or none takes a
        // single word.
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
                // The low word comes first: words 5 and 1 make 5 + 2^32 = 4294967301.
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
        // A conversion not handled above is copied as it stands and takes no argument word. A lone
        // % at the end returns here, before the loop could step past the closing zero.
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

// A text argument in quotes: a quote is shown as \", the rest as a listing
// shows it.
std::string quoted(const char *s) {
    if (!s)
        return "null";
    std::string out = "\"";
    for (const char *p = s; *p;) {
        // Runs without a quote go to append_visible, and each quote is escaped here. With no quote
        // left, the run reaches the closing zero and the loop ends.
        const size_t n = strcspn(p, "\"");
        append_visible(out, p, n, false);
        p += n;
        if (*p == '"') {
            out += "\\\"";
            p++;
        }
    }
    return out + "\"";
}

} // namespace

const routine_info &info(routine r) {
    return infos[(int)r];
}
const char *name(routine r) {
    return infos[(int)r].name;
}

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%lx", (unsigned long)v);
    return buf;
}

std::string render(const call &c, const render_options &how) {
    const routine_info &ri = info(c.id);
    // No argument words are kept for an unknown routine, so the two register values are all there
    // is to show.
    if (c.id == routine::unknown)
        return "unknown routine (" + std::to_string(c.eax) + ", " + std::to_string(c.ecx) + ")";
    std::string s = ri.name;
    s += '(';
    // An empty string means the word has no name and is shown in its usual form.
    auto named = [&](size_t i) { return how.names ? how.names(c, i) : std::string(); };
    auto word = [&](size_t i) {
        const std::string n = named(i);
        return n.empty() ? hex(c.arg(i)) : n;
    };
    bool kept_shown = false; // the call's kept text stood for an argument
    // Counts stack words while k steps through parameters. They drift apart at a wide argument,
    // where w moves one further so that the next parameter reads its own word.
    size_t w = 0;
    for (const arg_kind *k = ri.args; *k != arg_kind::end; k++, w++) {
        if (k != ri.args)
            s += ", ";
        // When either half of a wide argument has a name, the halves are shown as separate words,
        // since one 64-bit value would hide it.
        if (*k == arg_kind::wide && (!named(w).empty() || !named(w + 1).empty())) {
            s += word(w) + ", " + word(w + 1);
            w++;
            continue;
        }
        const std::string n = named(w);
        if (!n.empty()) {
            s += n;
            continue;
        }
        switch (*k) {
        case arg_kind::context:
            s += how.names ? hex(c.arg(w)) : "ctx";
            break;
        case arg_kind::text:
            // A host message's format shows as the text it made; other texts
            // are read only while the call runs, since a logged pointer may
            // point into a frame that is gone.
            if ((ri.variadic && w == 0) ||
                (how.kept_as_argument && !how.live && !kept_shown && !c.text.empty())) {
                s += quoted(c.text.c_str());
                // Keeps the text from being shown a second time after the closing bracket.
                kept_shown = true;
            } else {
                s += how.live ? quoted(c.ptr<const char>(w)) : hex(c.arg(w));
            }
            break;
        case arg_kind::wide:
            s += how.wide ? how.wide(c.arg64(w), c.id == routine::store_double)
                          : hex(c.arg(w)) + ", " + hex(c.arg(w + 1));
            w++;
            break;
        case arg_kind::signed_word:
            s += std::to_string(c.sarg(w));
            break;
        default:
            s += hex(c.arg(w));
        }
    }
    // w now stands past the declared parameters, so this adds the remaining words, such as those a
    // host message's format consumed.
    if (how.every_word)
        for (; w < c.args.size(); w++)
            s += (w ? ", " : "") + word(w);
    s += ')';
    if (!how.live && !kept_shown && !c.text.empty())
        s += " " + quoted(c.text.c_str());               // what the call kept
    if (!how.result || c.id == routine::output_callback) // called directly: no result
        return s;
    s += " = ";
    s += ri.returns == arg_kind::pointer ? hex((uint32_t)c.result) : std::to_string(c.result);
    return s;
}

std::string call::str() const {
    return render(*this);
}

// ---- pool ----

namespace {

// Arena chunks start small, so a small listing stays small, and double up
// to this; calloc hands chunks this large over as fresh zero pages.
constexpr size_t first_chunk = 64 * 1024, largest_chunk = 4 * 1024 * 1024;

// A record is a four-byte size word and the data, rounded up to eight. Size 0 counts as one byte
// and takes 8; size 4 takes 8, size 5 takes 16.
size_t record_bytes(uint32_t size) {
    return (4 + (size_t)(size ? size : 1) + 7) & ~(size_t)7;
}

uint32_t size_word(const char *record) {
    uint32_t size;
    memcpy(&size, record, 4);
    return size;
}

} // namespace

// Numbers each pool from 1, so that release can tell a mark taken in another pool.
pool::pool() {
    static uint32_t serial = 0;
    id_ = ++serial;
}

pool::~pool() {
    for (block &b : blocks_)
        free(b.p);
    for (chunk &c : chunks_)
        free(c.base);
}

void pool::use_arena(bool on) {
    // The two modes keep their blocks in different lists, and a mark is a count within one of
    // them, so a switch with live blocks would leave release counting in the wrong list.
    if (blocks() != 0)
        throw std::logic_error("a pool changes mode only while empty");
    arena_ = on;
}

void *pool::alloc(uint32_t size) {
    // A countdown of 3 lets two calls pass and fails the third, after which it rests at 0 and is
    // off. Such a failure leaves exhausted alone, unlike a real lack of memory.
    if (fail_countdown > 0 && --fail_countdown == 0)
        return nullptr;
    if (arena_)
        return arena_alloc(size);
    // A request for 0 bytes still gets a block of its own, and calloc supplies the zeroed memory
    // that the arena provides too.
    void *p = calloc(1, size ? size : 1);
    if (!p) {
        exhausted = true;
        return nullptr;
    }
    blocks_.push_back({p, size});
    bytes_ += size;
    return p;
}

void *pool::arena_alloc(uint32_t size) {
    const size_t need = record_bytes(size);
    // Only the last chunk is tried. Space left in earlier ones stays unused, which keeps blocks in
    // order of age, as release by count requires.
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < need) {
        size_t capacity =
            chunks_.empty() ? first_chunk : std::min(chunks_.back().capacity * 2, largest_chunk);
        // A block larger than the planned chunk gets a chunk of its own size, plus the four bytes
        // before the first record. The chunk after it is held to the largest size again.
        capacity = std::max(capacity, need + 4);
        chunks_.reserve(chunks_.size() + 1); // so that a failure here leaves the chunk unowned
        char *base = (char *)calloc(1, capacity);
        if (!base) {
            exhausted = true;
            return nullptr;
        }
        // The first record starts at offset 4, so its data starts at 8, and since records are
        // multiples of eight, later data stays on multiples of eight.
        chunks_.push_back({base, capacity, 4, arena_blocks_, 0, 0});
    }
    chunk &c = chunks_.back();
    char *record = c.base + c.used;
    // This size word is the only index into the chunk: arena_release and owns step from record to
    // record by it, so it has to be written before used moves on.
    memcpy(record, &size, 4);
    c.used += need;
    c.blocks++;
    c.bytes += size;
    arena_blocks_++;
    bytes_ += size;
    return record + 4;
}

// A mark is the pool's number and its count of live blocks. Marked at 5 blocks and released at 8,
// the pool drops the newest three.
void pool::mark(uint32_t *a, uint32_t *b) const {
    *a = id_;
    *b = (uint32_t)blocks();
}

void pool::release(uint32_t a, uint32_t b) {
    // A mark from another pool, or one counting more blocks than remain, frees nothing and is only
    // counted.
    if (a != id_ || b > blocks()) {
        bad_releases++;
        return;
    }
    if (arena_) {
        arena_release(b);
        return;
    }
    while (blocks_.size() > b) {
        bytes_ -= blocks_.back().size;
        free(blocks_.back().p);
        blocks_.pop_back();
    }
}

// Chunks wholly after the mark go; in the chunk that holds it, the blocks
// after it are zeroed again for the next ones taken.
void pool::arena_release(size_t keep) {
    // Blocks are numbered from 0, so with keep = 10 blocks 0 to 9 stay, and a chunk whose first
    // block is 10 goes whole.
    while (!chunks_.empty() && chunks_.back().first_block >= keep) {
        bytes_ -= chunks_.back().bytes;
        free(chunks_.back().base);
        chunks_.pop_back();
    }
    arena_blocks_ = keep;
    if (chunks_.empty())
        return;
    chunk &c = chunks_.back();
    // Steps over the kept records by their size words to find where the dropped ones begin.
    size_t at = 4;
    for (size_t k = c.first_block; k < keep; k++)
        at += record_bytes(size_word(c.base + at));
    // Must run before the memset, which wipes the size words this loop steps by.
    for (size_t r = at; r < c.used; r += record_bytes(size_word(c.base + r))) {
        const uint32_t size = size_word(c.base + r);
        c.bytes -= size;
        bytes_ -= size;
    }
    memset(c.base + at, 0, c.used - at);
    c.blocks = keep - c.first_block;
    c.used = at;
}

// The whole range has to lie inside one block as it was requested. Size words and padding do not
// count: in an arena block of 5 bytes, one byte at offset 5 is not owned.
bool pool::owns(const void *p, size_t size) const {
    const char *q = (const char *)p;
    for (const block &b : blocks_) {
        const char *start = (const char *)b.p;
        if (q >= start && q + size <= start + b.size)
            return true;
    }
    for (const chunk &c : chunks_) {
        if (q < c.base || q >= c.base + c.used)
            continue;
        for (size_t r = 4; r < c.used; r += record_bytes(size_word(c.base + r))) {
            const char *start = c.base + r + 4;
            if (q >= start && q + size <= start + size_word(c.base + r))
                return true;
        }
    }
    return false;
}

// ---- process ----

process::process() {
    if (current_process)
        throw std::logic_error("one host process at a time");
    current_process = this;
    // Every slot first gets the unknown entry, so a call to a routine outside the list is reported
    // instead of jumping through an empty slot. restore_tables then puts in the listed ones.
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
    current_process = nullptr;
}

process &process::current() {
    return *current_process;
}

// Resets the listed routines only; code installed in another slot stays there.
void process::restore_tables() {
    for (int i = 0; i < (int)routine::count; i++)
        tables_[infos[i].module][infos[i].number] = entries[i];
}

// The module reads the table on every call, so the new code takes effect at once. It is entered
// directly, and unless it passes the call on, nothing reaches dispatch or the log.
void process::install(int module, int number, void *code) {
    tables_[module][number] = code;
}
void *process::installed(int module, int number) const {
    return tables_[module][number];
}

// Replaces what dispatch runs for this routine until restore_defaults; an empty behaviour makes
// the routine return 0.
void process::on(routine r, behaviour b) {
    behaviour_[(int)r] = std::move(b);
}

void process::restore_defaults() {
    for (int i = 0; i < (int)routine::count; i++)
        restore_defaults((routine)i);
}

void process::restore_defaults(routine r) {
    behaviour b;
    switch (r) {
    case routine::module_register:
        // The vector's address is kept because call_init looks here for the entry vector the
        // module registered.
        b = [this](call &c) {
            registered_vectors.push_back(c.arg(1));
            return 1;
        };
        break;
    case routine::pool_alloc:
        // Addresses are 32 bits wide here, so one fits the int32_t result, and a failed allocation
        // comes back as 0.
        b = [](call &c) { return (int32_t)(uintptr_t)pool::from(c.arg(0))->alloc(c.arg(1)); };
        break;
    case routine::pool_mark:
        b = [](call &c) {
            pool::from(c.arg(0))->mark(c.ptr<uint32_t>(1), c.ptr<uint32_t>(2));
            return 0;
        };
        break;
    case routine::pool_release:
        b = [](call &c) {
            pool::from(c.arg(0))->release(c.arg(1), c.arg(2));
            return 0;
        };
        break;
    case routine::finish_layout:
    case routine::row_line_count:
        b = [](call &) { return 1; };
        break;
    default:
        if (is_store(r)) {
            // The handle goes into the descriptor; it is also the (ignored)
            // result, so that the log shows it.
            b = [this](call &c) {
                listing_context *ctx = c.ptr<listing_context>(0);
                // The counter gives successive stores different handles, so a logged result points
                // to one particular store.
                uint32_t h = next_handle++;
                ctx->variables[c.sarg(1)].value_handle = h;
                return (int32_t)h;
            };
        } else {
            b = [](call &) { return 0; };
        }
    }
    behaviour_[(int)r] = std::move(b);
}

int32_t process::dispatch(uint32_t key, uint32_t eax, uint32_t ecx, const uint32_t *args) {
    call c;
    c.id = from_key(key);
    c.eax = eax;
    c.ecx = ecx;
    // How many arguments such a call carries is not known, so none are copied. The message goes to
    // stderr even when recording is off.
    if (c.id == routine::unknown) {
        if (trace)
            trace(c);
        if (recording)
            log.push_back(c);
        fprintf(stderr, "host: call of unprovided routine (%lu, %lu)\n", (unsigned long)eax,
                (unsigned long)ecx);
        return 0;
    }
    size_t words = (size_t)infos[(int)c.id].fixed_words;
    // Only the format tells how many words follow it. "%d of %s" consumes two, so with the format
    // itself three are copied; the last argument keeps the total within what a call can hold.
    if (c.id == routine::host_message)
        words += format_message((const char *)(uintptr_t)args[0], args + 1,
                                arg_words::capacity - words, c.text);
    else if (c.id == routine::entry_check && args[1])
        c.text = (const char *)(uintptr_t)args[1];
    // The words are copied because they lie on the caller's stack, which is gone by the time a log
    // is read.
    c.args.assign(args, args + words);
    // The behaviour runs before trace and log, so both see the result. The local copy is what gets
    // returned, as c may have been moved into the log by then.
    const int32_t result = c.result = behaviour_[(int)c.id] ? behaviour_[(int)c.id](c) : 0;
    if (trace)
        trace(c);
    if (recording)
        log.push_back(std::move(c));
    return result;
}

// The callback is called directly, not through the tables, so it makes its own log entry here,
// without a result.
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

// ---- image ----

std::string image::default_path() {
    // The environment variable wins; otherwise the image is looked for beside the running program,
    // so /opt/t/check gives /opt/t/lumzprls.so.
    if (const char *env = getenv("LUMZPRLS_IMAGE"))
        return env;
    char buf[4096];
#ifdef _WIN32
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    std::string self(buf, n);
    return self.substr(0, self.find_last_of("\\/") + 1) + "lumzprls.dll";
#else
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink writes no closing zero, so the length has to come from its result. On failure the
    // text is empty, and npos + 1 wraps to 0 below, leaving the bare file name.
    std::string self(buf, n > 0 ? (size_t)n : 0);
    return self.substr(0, self.find_last_of('/') + 1) + "lumzprls.so";
#endif
}

image::image(process &h, const std::string &path_in, uint32_t word) : host(h) {
    std::string path = path_in.empty() ? default_path() : path_in;
#ifdef _WIN32
    // The path is UTF-8, like every file name the tools take.
    std::wstring wide(path.size() + 1, L'\0');
    // The count includes the closing zero. A failed conversion returns 0, which empties the string
    // and leads to the load error below.
    wide.resize(
        (size_t)MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], (int)wide.size()));
    native = wide.empty() ? nullptr : (void *)LoadLibraryW(wide.c_str());
    if (!native) {
        // The system's reason, as dlerror gives it on the twin.
        char why[256];
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, GetLastError(), 0, why, sizeof why, nullptr);
        // The system's text ends in a full stop and a line break, which would split the message
        // built here.
        while (n > 0 && (why[n - 1] == '\r' || why[n - 1] == '\n' || why[n - 1] == '.'))
            n--;
        throw std::runtime_error("cannot load " + path + ": " + std::string(why, n));
    }
    mcn_main = (mcn_main_fn)(void *)GetProcAddress((HMODULE)native, "mcn_main");
#else
    // The shipped DLL, mapped the way Windows would; anything else is the twin.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".dll") == 0) {
        pe = new pe_image(path);
        native = pe->base();
        mcn_main = (mcn_main_fn)pe->symbol("mcn_main");
    } else {
        // RTLD_NOW makes a missing symbol fail here, with a reason, and not in the middle of a
        // later call.
        native = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!native)
            throw std::runtime_error("cannot load " + path + ": " + dlerror());
        mcn_main = (mcn_main_fn)dlsym(native, "mcn_main");
    }
#endif
    // Stands if the symbol was not found; otherwise record_fault replaces it with its own reason
    // or null.
    const char *fault = "it has no mcn_main";
    if (mcn_main)
        fault = record_fault(record = mcn_main(&host.handle, word));
    if (fault) {
        // A constructor that throws does not run the destructor, so the library has to be released
        // here.
        unload();
        throw std::runtime_error(path + " is not a lumzprls image: " + fault);
    }
    // Comes after the check because it follows the record's pointers to the init routine without
    // testing them.
    call_init();
}

void image::unload() {
#ifdef _WIN32
    FreeLibrary((HMODULE)native);
#else
    // pe is set only for a file mapped by pe_image, which then owns the mapping; otherwise native
    // is a dlopen handle.
    if (pe)
        delete pe;
    else
        dlclose(native);
    pe = nullptr;
#endif
    native = nullptr;
}

image::~image() {
    unload();
}

// Only the first module on the record's list is used, the same one record_fault tested.
const uint8_t *image::descriptor() const {
    const uint8_t *const *list;
    memcpy(&list, record + offsetof(image_information, module_list), 4);
    return list[0];
}

int32_t image::call_init() {
    init_fn init;
    memcpy(&init, descriptor() + offsetof(module_descriptor, init), 4);
    size_t before = host.registered_vectors.size();
    init_result = init();
    // Only a vector registered during this init counts. If none was, vector keeps its earlier
    // value.
    if (host.registered_vectors.size() > before)
        vector = (uint32_t *)(uintptr_t)host.registered_vectors.back();
    return init_result;
}

int32_t image::close() const {
    return ((int32_t(*)())slot(0))();
}

// Turns each line of the entry list into a member function that calls the slot of that number. The
// slot has no type of its own, so the cast supplies the parameters the line declares.
#define LISTING_ENTRY(number, name, result, params, args)                                          \
    result image::name LISTING_PARAMETERS params const {                                           \
        return ((result(*) LISTING_PARAMETERS params)slot(number))LISTING_ARGUMENTS args;          \
    }
#include "../listing/entry_list.h"
#undef LISTING_ENTRY

// ---- listing ----

listing::listing(int variables, int32_t capacity) : vars((size_t)variables + 1) {
    ctx.pool = pool.handle();
    ctx.variables = vars.data();
    ctx.variable_count = variables;
    ctx.row_slots = variables;
    ctx.page = &page;
    ctx.panel_count = 1;
    ctx.interface_version = interface_version_expected;
    ctx.output_handle = 0x0707;
    page.page_capacity = capacity;
}

} // namespace host

// Flattened: the dispatcher's body runs inside this entry, one frame fewer
// on every call.
extern "C" HOST_CALLED_FROM_IMAGE __attribute__((regparm(2), flatten)) int32_t
host_dispatch(uint32_t key, const uint32_t *args) {
    host::process &p = host::process::current();
    // An exception must not unwind through the image's own frames, so it is parked here. While one
    // is pending, further calls run no behaviour and get the failure result straight away.
    if (!p.pending_exception) {
        try {
            return p.dispatch(key, host_entry_eax, host_entry_ecx, args);
        } catch (...) {
            p.pending_exception = std::current_exception();
        }
    }
    return host::from_key(key) == host::routine::pool_alloc ? 0 : 1; // no block; failed
}
