// One routine call as the host stand-in sees it: the routine list read from
// the bridge's one table, a call's argument words held in place, and how a
// call is shown. `routine` keeps the table's order, so it indexes routine_infos.
#ifndef LUMZPRLS_HOST_CALL_H
#define LUMZPRLS_HOST_CALL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

struct listing_context; // the routines take it by pointer only

// On every function the image calls directly. Win32 code keeps the stack
// only 4-byte aligned; the host's compiled code may assume 16.
#define HOST_CALLED_FROM_IMAGE __attribute__((force_align_arg_pointer))

namespace host {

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

std::string hex(uint32_t v);
// The 32-bit word a host record or call argument holds for an address.
inline uint32_t addr(const void *p) {
    return (uint32_t)(uintptr_t)p;
}

} // namespace host

#endif
