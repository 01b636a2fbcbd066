// The routine list as the stand-in sees it, read from the bridge's one table,
// and how one call of a routine is shown.
#include "call.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

namespace host {
namespace {

// A parameter list read from its types: how each argument is shown and how
// many stack words the fixed part takes.
template <class T> constexpr arg_kind kind_of() {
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
    return (int)((sizeof(T) + 3) / 4);
}
template <class F> struct signature;
template <class R, class... A> struct signature<R(A...)> {
    static constexpr arg_kind returns = kind_of<R>();
    static constexpr arg_kind args[sizeof...(A) + 1] = {kind_of<A>()..., arg_kind::end};
    static constexpr int words = (0 + ... + words_of<A>());
    static constexpr bool variadic = false;
};
template <class R, class... A> struct signature<R(A..., ...)> : signature<R(A...)> {
    static constexpr bool variadic = true;
};

const arg_kind callback_args[] = {arg_kind::word, arg_kind::word, arg_kind::end};
const arg_kind no_args[] = {arg_kind::end};

// The stand-in's own way to show a text's bytes: nothing but printable
// ASCII reaches the reader unescaped.
void escape_bytes(std::string &out, const char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        const unsigned char b = (unsigned char)p[i];
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            out += (char)b;
        } else {
            const char esc[4] = {'\\', 'x', digits[b >> 4], digits[b & 15]};
            out.append(esc, 4);
        }
    }
}

// A text argument in quotes: a quote is shown as \", the rest by `escape`.
std::string quoted(const char *s, const render_options &how) {
    if (!s)
        return "null";
    auto escape = how.escape ? how.escape : escape_bytes;
    std::string out = "\"";
    for (const char *p = s; *p;) {
        const size_t n = strcspn(p, "\"");
        escape(out, p, n);
        p += n;
        if (*p == '"') {
            out += "\\\"";
            p++;
        }
    }
    return out + "\"";
}

} // namespace

const routine_info routine_infos[] = {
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
static_assert(sizeof routine_infos / sizeof routine_infos[0] == (size_t)routine::unknown + 1,
              "one per routine");

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%lx", (unsigned long)v);
    return buf;
}

std::string render(const call &c, const render_options &how) {
    const routine_info &ri = info(c.id);
    if (c.id == routine::unknown)
        return "unknown routine (" + std::to_string(c.eax) + ", " + std::to_string(c.ecx) + ")";
    std::string s = ri.name;
    s += '(';
    auto named = [&](size_t i) { return how.names ? how.names(c, i) : std::string(); };
    auto word = [&](size_t i) {
        const std::string n = named(i);
        return n.empty() ? hex(c.arg(i)) : n;
    };
    bool kept_shown = false; // the call's kept text stood for an argument
    size_t w = 0;
    for (const arg_kind *k = ri.args; *k != arg_kind::end; k++, w++) {
        if (k != ri.args)
            s += ", ";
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
                s += quoted(c.text.c_str(), how);
                kept_shown = true;
            } else {
                s += how.live ? quoted(c.ptr<const char>(w), how) : hex(c.arg(w));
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
    if (how.every_word)
        for (; w < c.args.size(); w++)
            s += (w ? ", " : "") + word(w);
    s += ')';
    if (!how.live && !kept_shown && !c.text.empty())
        s += " " + quoted(c.text.c_str(), how);          // what the call kept
    if (!how.result || c.id == routine::output_callback) // called directly: no result
        return s;
    s += " = ";
    s += ri.returns == arg_kind::pointer ? hex((uint32_t)c.result) : std::to_string(c.result);
    return s;
}

std::string call::str() const {
    return render(*this);
}

} // namespace host
