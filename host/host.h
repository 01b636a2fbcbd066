// The host stand-in: what a host process provides to the module. It loads the
// image, owns the routine tables the bridge reads, records every routine call
// with the EAX/ECX it arrived with, and runs a behaviour per routine that a
// test or a tool may replace. Never linked into the module.
#ifndef LUMZPRLS_HOST_H
#define LUMZPRLS_HOST_H

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../bridge/bridge.h"
#include "../listing/entries.h"
#include "../listing/records.h"

// On every function the image calls directly. Win32 code keeps the stack
// only 4-byte aligned; the host's compiled code may assume 16.
#define HOST_CALLED_FROM_IMAGE __attribute__((force_align_arg_pointer))

namespace host {

class pe_image;

enum class routine : int {
#define HOST_ROUTINE(module, number, name, result, params) name,
#include "../bridge/host_routines.h"
#undef HOST_ROUTINE
    count,
    output_callback = count, // the context's callback, called directly, not through the bridge
    unknown,                 // a table slot the host never filled
};

// How an argument (or the result) is shown: the context by name, texts
// quoted, 64-bit words as numbers, signed words in decimal, the rest in hex.
enum class arg_kind : uint8_t { end, context, text, pointer, word, signed_word, wide };

// What the routine table says of one routine, its parameter list read once.
struct routine_info {
    int module;
    int number;
    const char *name;
    int fixed_words;      // argument words before any variadic part
    arg_kind returns;     // the result
    const arg_kind *args; // one per parameter before any variadic part, then end
    bool variadic;        // host_message: the format's conversions take more words
};
// One per routine, in the order of `routine`; the dispatcher reads it on
// every call.
extern const routine_info routine_infos[];
inline const routine_info &info(routine r) {
    return routine_infos[(int)r];
}
inline const char *name(routine r) {
    return routine_infos[(int)r].name;
}

// The routines of the host's value store, which leave a handle in the
// descriptor of the variable they are given.
enum : int { value_store_module = 276 };
inline bool is_store(routine r) {
    return info(r).module == value_store_module;
}

// The argument words of one call, held in place: recording a call allocates
// nothing. The widest call is a host message with a few conversions.
class arg_words {
  public:
    static constexpr size_t capacity = 16;
    using value_type = uint32_t;
    using iterator = const uint32_t *;
    using const_iterator = const uint32_t *;

    arg_words() = default;
    arg_words(std::initializer_list<uint32_t> words) { assign(words.begin(), words.end()); }
    void assign(const uint32_t *first, const uint32_t *last) {
        size_ = 0;
        for (; first != last && size_ < capacity; first++)
            words_[size_++] = *first;
    }
    void push_back(uint32_t w) {
        if (size_ < capacity)
            words_[size_++] = w;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint32_t operator[](size_t i) const { return words_[i]; }
    const uint32_t *begin() const { return words_; }
    const uint32_t *end() const { return words_ + size_; }
    bool operator==(const arg_words &o) const {
        return size_ == o.size_ && std::equal(begin(), end(), o.begin());
    }
    bool operator==(const std::vector<uint32_t> &o) const {
        return size_ == o.size() && std::equal(begin(), end(), o.begin());
    }

  private:
    uint32_t words_[capacity]; // only the first size_ are ever read
    size_t size_ = 0;
};

// One recorded call. `args` holds the raw argument words as they lay on the
// stack; `text` holds the entry name of entry_check and the formatted text of
// host_message (short texts stay inside the string: no allocation).
struct call {
    routine id = routine::unknown;
    uint32_t eax = 0, ecx = 0;
    arg_words args;
    std::string text;
    int32_t result = 0;

    uint32_t arg(size_t i) const { return i < args.size() ? args[i] : 0; }
    int32_t sarg(size_t i) const { return (int32_t)arg(i); }
    uint64_t arg64(size_t i) const { return arg(i) | (uint64_t)arg(i + 1) << 32; }
    template <class T> T *ptr(size_t i) const { return (T *)(uintptr_t)arg(i); }
    std::string str() const; // render(*this)
};

// A call as traces, tests and failure messages show it, from its routine's
// parameter kinds: "entry_check(ctx, \"zprls\") = 0".
using wide_text = std::string (*)(uint64_t bits, bool real);
// The name a reader gives argument word `i` of a call (the listing's own
// context, its pool, a stack address that differs from run to run), or ""
// to show the word by its kind.
using word_name = std::function<std::string(const call &c, size_t i)>;
struct render_options {
    // Shows a 64-bit argument (`real` when the routine stores a double);
    // without it the two words show in hex.
    wide_text wide = nullptr;
    // The call is running, so its text arguments may be read. A logged call
    // shows them as addresses, then the text it kept (entry_check's name).
    bool live = false;
    // A logged call's kept text stands for its first text argument: the
    // text is the same from run to run, the address is not.
    bool kept_as_argument = false;
    // With names given, a context argument shows as "ctx" only if named so:
    // the reader sees which context a call was given.
    word_name names = nullptr;
    bool every_word = false; // also the words past the fixed part
    bool result = true;      // " = result"
    // Appends the bytes of a text argument as the reader should see them.
    // Unset, printable ASCII shows as it is and every other byte, and the
    // backslash, as an escape (\xHH, \\); a quote shows as \" either way.
    void (*escape)(std::string &out, const char *p, size_t n) = nullptr;
};
std::string render(const call &c, const render_options &how = {});

// A pool with marks. By default every block is its own zero-filled
// allocation, so the sanitizers see the exact bounds of what the module was
// given. In arena mode blocks are carved from large zero-filled chunks, each
// after a 4-byte size word and 8-byte aligned: no allocation per block, and
// a million rows cost a few dozen chunks. Either way a mark is (pool id,
// block count), release frees every block taken after it, and blocks(),
// bytes() and owns() are exact.
class pool {
  public:
    pool();
    ~pool();
    pool(const pool &) = delete;
    pool &operator=(const pool &) = delete;

    uint32_t handle() const { return (uint32_t)(uintptr_t)this; }
    static pool *from(uint32_t handle) { return (pool *)(uintptr_t)handle; }

    // Only while the pool holds no block.
    void use_arena(bool on);
    bool arena() const { return arena_; }

    void *alloc(uint32_t size);
    void mark(uint32_t *a, uint32_t *b) const;
    void release(uint32_t a, uint32_t b);

    size_t blocks() const { return arena_ ? arena_blocks_ : blocks_.size(); }
    size_t bytes() const { return bytes_; }
    bool owns(const void *p, size_t size) const; // inside one live block
    int bad_releases = 0;                        // marks not of this pool or beyond its end
    int fail_countdown = 0;                      // >0: that allocation from now returns null
    bool exhausted = false;                      // an allocation returned null for want of memory

  private:
    struct block {
        void *p;
        uint32_t size;
    };
    // Blocks lie back to back from `base` + 4: a size word, the block, then
    // padding to the next multiple of 8.
    struct chunk {
        char *base;
        size_t capacity, used; // bytes; `used` is where the next size word goes
        size_t first_block;    // blocks taken before this chunk's first
        size_t blocks, bytes;  // what the chunk holds
    };
    void *arena_alloc(uint32_t size);
    void arena_release(size_t keep);

    uint32_t id_;
    bool arena_ = false;
    std::vector<block> blocks_;
    std::vector<chunk> chunks_;
    size_t arena_blocks_ = 0;
    size_t bytes_ = 0;
};

using behaviour = std::function<int32_t(call &)>;
// A behaviour that is a plain function of the object it serves, called with
// no std::function on the path every routine call takes.
using routine_fn = int32_t (*)(void *self, call &c);

// The host process. One at a time: the routine tables reach it through a
// global that the trampolines use.
class process {
  public:
    process();
    ~process();
    process(const process &) = delete;
    process &operator=(const process &) = delete;

    static process &current() { return *current_; }

    // Room for host modules 0 to 299 and routines 0 to 127 in each: more
    // than the table uses, so a stray number lands in a slot that reports it.
    static constexpr int module_slots = 300, routine_slots = 128;

    host_handle handle;
    uint8_t use_flags[module_slots];
    std::vector<call> log;
    bool recording = true;
    // When set, sees every routine call with its result, whether or not
    // `recording` keeps it in the log.
    std::function<void(const call &)> trace;
    std::vector<uint32_t> registered_vectors; // from module_register
    // An exception thrown while the module waits on a routine: it cannot
    // cross the module's frames, so it is kept here for the caller of the
    // module, and every routine call fails until it is taken.
    std::exception_ptr pending_exception;

    // Replace what a routine does; `restore_defaults()` puts back the
    // stand-in's own behaviours (a value store, pools, zero results).
    void on(routine r, behaviour b);
    void on(routine r, routine_fn fn, void *self);
    // The same, with `entry`, a plain function taking the routine's own
    // parameters (see typed), which the tables hold while calling directly.
    void on(routine r, routine_fn fn, void *self, void *entry);
    void *self_of(routine r) const { return bound_[(int)r].self; }
    // Nothing records, traces or waits to be thrown: a call may go straight
    // to its routine.
    bool quiet() const { return !recording && !trace && !pending_exception; }
    behaviour behaviour_of(routine r) const;
    void restore_defaults();
    void restore_defaults(routine r);
    // Put any code address at (module, routine) in the tables.
    void install(int module, int number, void *code);
    void *installed(int module, int number) const;
    // Point (module, routine) back at the recording trampoline of a routine,
    // or, calling directly, at its direct entry.
    void restore_tables();
    // Calling directly, the tables hold a plain function per routine (all
    // but host_message) that calls its behaviour with no recorder or
    // dispatcher between, or is the routine itself when it was registered
    // with an entry of its own (see typed); while `recording` or `trace` is set, or the
    // behaviour is a std::function, it takes the recording path, which then
    // logs the EAX/ECX that the bridge loads for its slot. Off by default:
    // tests see the registers as the module left them.
    void call_directly(bool on);
    bool calling_directly() const { return direct_; }

    // The calls of one routine, or all names in order.
    std::vector<call> calls(routine r) const;
    std::vector<std::string> names() const;
    size_t unknown_calls() const;
    void clear() { log.clear(); }

    // Default behaviours shared by tests: a value store handing out
    // increasing nonzero handles.
    uint32_t next_handle = 0x1000;

    int32_t dispatch(uint32_t key, uint32_t eax, uint32_t ecx, const uint32_t *args);
    // A direct entry's call, its routine, registers and words filled in.
    int32_t direct_call(call &c);
    // A call that must be seen or shaped: the recording path, guarded.
    int32_t undirected_call(const call &c);
    HOST_CALLED_FROM_IMAGE static void record_callback(uint32_t cookie, uint32_t zero);

  private:
    static process *current_;
    void *tables_[module_slots][routine_slots];
    void **vector_[module_slots];
    struct bound_fn {
        routine_fn fn = nullptr;
        void *self = nullptr;
    };
    bound_fn bound_[(int)routine::count];   // when set, in place of behaviour_
    void *typed_[(int)routine::count] = {}; // plain entries, for calling directly
    void put_slot(routine r);
    // The pools' own behaviours, which every row reaches.
    void *default_alloc(uint32_t pool, uint32_t size);
    int32_t default_mark(uint32_t pool, uint32_t *mark_a, uint32_t *mark_b);
    int32_t default_release(uint32_t pool, uint32_t mark_a, uint32_t mark_b);
    behaviour behaviour_[(int)routine::count];
    bool direct_ = false;
};

// Each routine's C signature, as the routine table gives it.
template <routine R> struct routine_signature;
#define HOST_ROUTINE(module, number, name, result, params)                                         \
    template <> struct routine_signature<routine::name> { using type = result params; };
#include "../bridge/host_routines.h"
#undef HOST_ROUTINE

namespace call_words {
// A parameter's words on the stack, and its value read back from them.
template <class T> constexpr size_t count() {
    return sizeof(T) == 8 ? 2 : 1;
}
template <class T> T read(const call &c, size_t i) {
    if constexpr (sizeof(T) == 8)
        return (T)c.arg64(i);
    else if constexpr (std::is_pointer_v<T>)
        return (T)(uintptr_t)c.arg(i);
    else
        return (T)c.arg(i);
}
template <class T> void put(arg_words &w, T v) {
    if constexpr (sizeof(T) == 8) {
        const uint64_t bits = (uint64_t)v;
        w.push_back((uint32_t)bits);
        w.push_back((uint32_t)(bits >> 32));
    } else if constexpr (std::is_pointer_v<T>) {
        w.push_back((uint32_t)(uintptr_t)v);
    } else {
        w.push_back((uint32_t)v);
    }
}
template <class R> R result(int32_t r) {
    if constexpr (std::is_pointer_v<R>)
        return (R)(uintptr_t)(uint32_t)r;
    else
        return (R)r;
}
template <class R> int32_t word(R r) {
    if constexpr (std::is_pointer_v<R>)
        return (int32_t)(uintptr_t)r;
    else
        return (int32_t)r;
}
} // namespace call_words

// A routine answered by a member function M of a host object that takes the
// routine's own parameters. install() registers it in both forms: read from
// the recorded words on the recording path, and, while calling directly, as
// the plain function the table holds, which steps aside to the recording
// path whenever a call must be seen.
template <routine Id, class Sig = typename routine_signature<Id>::type> struct typed;
template <routine Id, class R, class... A> struct typed<Id, R(A...)> {
    template <class Host> using member = R (Host::*)(A...);

    template <size_t K> static constexpr size_t offset() {
        constexpr size_t sizes[] = {call_words::count<A>()..., 0};
        size_t o = 0;
        for (size_t i = 0; i < K; i++)
            o += sizes[i];
        return o;
    }
    template <class Host, member<Host> M, size_t... K>
    static int32_t unpack(Host *h, const call &c, std::index_sequence<K...>) {
        return call_words::word<R>((h->*M)(call_words::read<A>(c, offset<K>())...));
    }
    template <class Host, member<Host> M> static int32_t from_call(void *self, call &c) {
        return unpack<Host, M>(static_cast<Host *>(self), c, std::index_sequence_for<A...>());
    }

    // Out of the entry's way, so that it keeps its registers.
    __attribute__((noinline, cold)) static R recorded(A... a) {
        call c;
        c.id = Id;
        c.eax = (uint32_t)info(Id).module; // what the bridge loads for this slot
        c.ecx = (uint32_t)info(Id).number;
        (call_words::put(c.args, a), ...);
        return call_words::result<R>(process::current().undirected_call(c));
    }

    template <class Host, member<Host> M> HOST_CALLED_FROM_IMAGE static R enter(A... a) {
        process &p = process::current();
        if (__builtin_expect(!p.quiet(), 0))
            return recorded(a...);
        try {
            return (static_cast<Host *>(p.self_of(Id))->*M)(a...);
        } catch (...) {
            p.pending_exception = std::current_exception();
        }
        // As the recording path refuses a call while an exception waits.
        if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else
            return (R)1;
    }

    template <class Host, member<Host> M> static void install(process &p, Host *h) {
        p.on(Id, from_call<Host, M>, h, (void *)&enter<Host, M>);
    }
};

// The loaded image, reached the way a host reaches it.
class image {
  public:
    // Loads the image (by default the one beside the running program, or the
    // path in LUMZPRLS_IMAGE), calls mcn_main and module_init.
    explicit image(process &host, const std::string &path = "", uint32_t word = 0x5157);
    ~image();
    image(const image &) = delete;
    image &operator=(const image &) = delete;

    static std::string default_path();

    using mcn_main_fn = const uint8_t *(*)(host_handle *, uint32_t);
    using init_fn = int32_t (*)();
    mcn_main_fn mcn_main = nullptr;
    const uint8_t *record = nullptr; // the image information record
    int32_t init_result = 0;
    uint32_t *vector = nullptr; // the registered entry vector, 11 words

    int32_t call_init();
    void *slot(int n) const { return (void *)(uintptr_t)vector[4 + n]; }
    const uint8_t *descriptor() const;

#define LISTING_ENTRY(slot, name, result, params, args) result name LISTING_PARAMETERS params const;
#include "../listing/entry_list.h"
#undef LISTING_ENTRY
    int32_t close(void) const;

    void *native = nullptr; // the platform's module handle (the base, for a mapped DLL)
    pe_image *pe = nullptr; // a DLL mapped by the stand-in's own loader
    process &host;

  private:
    void unload();
};

// A listing's host-side records: context, descriptors 0..n, page and pool.
struct listing {
    explicit listing(int variables, int32_t capacity = 60);
    listing_context ctx{};
    std::vector<variable_descriptor> vars;
    page_record page{};
    host::pool pool;
    variable_descriptor &var(int i) { return vars.at(i); }
};

std::string hex(uint32_t v);
// The 32-bit word a host record or call argument holds for an address.
inline uint32_t addr(const void *p) {
    return (uint32_t)(uintptr_t)p;
}

} // namespace host

#endif
