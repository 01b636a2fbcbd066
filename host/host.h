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

    static process &current();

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
    // dispatcher between; while `recording` or `trace` is set, or the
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
    HOST_CALLED_FROM_IMAGE static void record_callback(uint32_t cookie, uint32_t zero);

  private:
    int32_t undirected_call(const call &c);
    void *tables_[module_slots][routine_slots];
    void **vector_[module_slots];
    struct bound_fn {
        routine_fn fn = nullptr;
        void *self = nullptr;
    };
    bound_fn bound_[(int)routine::count]; // when set, in place of behaviour_
    behaviour behaviour_[(int)routine::count];
    bool direct_ = false;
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
