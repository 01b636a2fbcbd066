// The host process: the routine tables the bridge reads, the recorder, and a
// behaviour per routine that a test or a tool may replace. One process at a
// time, reached through process::current(); never linked into the module.
#ifndef LUMZPRLS_HOST_PROCESS_H
#define LUMZPRLS_HOST_PROCESS_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../bridge/bridge.h"
#include "call.h"

namespace host {

using behaviour = std::function<int32_t(call &)>;
// A behaviour that is a plain function of the object it serves, called with
// no std::function on the path every routine call takes.
using routine_fn = int32_t (*)(void *self, call &c);

// A setting that decides whether routine calls must be seen, holding one
// bit of its process's `loud` word while it is set: a routine entry then
// asks one question of one word.
class loud_flag {
  public:
    loud_flag(uint32_t &loud, uint32_t bit, bool on) : loud_(loud), bit_(bit) { *this = on; }
    loud_flag(const loud_flag &) = delete;
    loud_flag &operator=(bool on) {
        on_ = on;
        loud_ = on ? loud_ | bit_ : loud_ & ~bit_;
        return *this;
    }
    operator bool() const { return on_; }

  private:
    uint32_t &loud_;
    const uint32_t bit_;
    bool on_ = false;
};
// The same for a value that is set when it holds anything.
template <class T> class loud_value {
  public:
    loud_value(uint32_t &loud, uint32_t bit) : loud_(loud), bit_(bit) {}
    loud_value(const loud_value &) = delete;
    template <class U> loud_value &operator=(U &&v) {
        value_ = std::forward<U>(v);
        loud_ = value_ ? loud_ | bit_ : loud_ & ~bit_;
        return *this;
    }
    explicit operator bool() const { return (bool)value_; }
    operator const T &() const { return value_; }
    template <class... A> void operator()(A &&...a) const { value_(std::forward<A>(a)...); }

  private:
    uint32_t &loud_;
    const uint32_t bit_;
    T value_;
};

// The host process. One at a time: the routine tables reach it through a
// global that the trampolines use.
class process {
    uint32_t loud_ = 0; // a bit for each of recording, trace, pending_exception that is set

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
    loud_flag recording{loud_, 1, true};
    // When set, sees every routine call with its result, whether or not
    // `recording` keeps it in the log.
    loud_value<std::function<void(const call &)>> trace{loud_, 2};
    std::vector<uint32_t> registered_vectors; // from module_register
    // An exception thrown while the module waits on a routine: it cannot
    // cross the module's frames, so it is kept here for the caller of the
    // module, and every routine call fails until it is taken.
    loud_value<std::exception_ptr> pending_exception{loud_, 4};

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
    bool quiet() const { return loud_ == 0; }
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

} // namespace host

#endif
