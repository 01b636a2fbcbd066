// Calling directly: through the bridge's own stubs, each routine's direct
// entry gives its behaviour the words the recording path would have logged,
// passes results back, and steps aside whenever a call must be seen.
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "host/call.h"
#include "host/process.h"
#include "stub_cases.h"

namespace {

using host::routine;

// What a plain behaviour saw, and the result it gives: distinct per routine.
struct seen {
    std::vector<host::call> calls;
    int32_t result_base = 700;
};
int32_t keep_call(void *self, host::call &c) {
    seen &s = *static_cast<seen *>(self);
    s.calls.push_back(c);
    return s.result_base + (int32_t)c.id;
}
int32_t throw_error(void *, host::call &) {
    throw std::runtime_error("no room");
}

struct direct_calls : ::testing::Test {
    host::process host;
    seen quiet;
    void SetUp() override {
        stored_host_handle = &host.handle;
        for (int r = 0; r < (int)routine::count; r++)
            host.on((routine)r, keep_call, &quiet);
    }
    // Every stub once with the same five words, which each routine reads
    // as far as its own parameters go.
    void call_every_stub() {
        static const char text[] = "zprls";
        const uint32_t w = (uint32_t)(uintptr_t)text;
        for (const stub_case &s : stubs)
            EXPECT_EQ(((any_stub)s.stub)(w, w + 1, 0xFFFFFFFFu, 0x80000000u, w),
                      quiet.result_base + (int32_t)s.id)
                << host::name(s.id);
    }
};

TEST_F(direct_calls, give_each_behaviour_the_recorded_words) {
    host.recording = true;
    call_every_stub();
    const std::vector<host::call> logged = host.log;
    ASSERT_EQ(logged.size(), sizeof stubs / sizeof stubs[0]);

    host.log.clear();
    quiet.calls.clear();
    host.recording = false;
    host.call_directly(true);
    call_every_stub();
    EXPECT_TRUE(host.log.empty());
    ASSERT_EQ(quiet.calls.size(), logged.size());
    for (size_t i = 0; i < logged.size(); i++) {
        const host::call &want = logged[i], &got = quiet.calls[i];
        const char *name = host::name(want.id);
        EXPECT_EQ(got.id, want.id) << name;
        EXPECT_EQ(got.args, want.args) << name;
        EXPECT_EQ(got.eax, want.eax) << name;
        EXPECT_EQ(got.ecx, want.ecx) << name;
        EXPECT_EQ(got.text, want.text) << name;
    }
}

// The table slots change with the mode; host_message alone keeps the
// recording entry, which reads its format.
TEST_F(direct_calls, fill_the_slots_while_on) {
    std::vector<void *> recording_entries;
    for (const stub_case &s : stubs)
        recording_entries.push_back(
            host.installed(host::info(s.id).module, host::info(s.id).number));
    host.call_directly(true);
    EXPECT_TRUE(host.calling_directly());
    for (size_t i = 0; i < sizeof stubs / sizeof stubs[0]; i++) {
        const host::routine_info &ri = host::info(stubs[i].id);
        if (stubs[i].id == routine::host_message)
            EXPECT_EQ(host.installed(ri.module, ri.number), recording_entries[i]);
        else
            EXPECT_NE(host.installed(ri.module, ri.number), recording_entries[i]) << ri.name;
    }
    host.call_directly(false);
    for (size_t i = 0; i < sizeof stubs / sizeof stubs[0]; i++) {
        const host::routine_info &ri = host::info(stubs[i].id);
        EXPECT_EQ(host.installed(ri.module, ri.number), recording_entries[i]) << ri.name;
    }
}

// Recording, a trace or a std::function behaviour each take the call back
// to the recording path: nothing a test or a trace asks to see is lost.
TEST_F(direct_calls, step_aside_for_what_must_see_the_call) {
    host.call_directly(true);
    host.recording = true;
    EXPECT_EQ(page_prepare(nullptr, 7), quiet.result_base + (int32_t)routine::page_prepare);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].id, routine::page_prepare);
    EXPECT_EQ(host.log[0].arg(1), 7u);

    host.recording = false;
    int traced = 0;
    host.trace = [&traced](const host::call &c) { traced += c.id == routine::write_row; };
    write_row(nullptr, 2, 3);
    EXPECT_EQ(traced, 1);
    host.trace = nullptr;

    // Fault injection in the tests' manner: the k-th call fails.
    int count = 0;
    host.on(routine::pool_alloc,
            [&count](host::call &) -> int32_t { return ++count == 2 ? 0 : 64; });
    EXPECT_EQ(pool_alloc(1, 8), (void *)64);
    EXPECT_EQ(pool_alloc(1, 8), nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(host.log.size(), 1u); // only the call made while recording
}

// An exception stays in the host: the call fails, and every later one fails
// without reaching its behaviour until the caller takes the exception.
TEST_F(direct_calls, keep_an_exception_from_the_module) {
    host.call_directly(true);
    host.recording = false;
    host.on(routine::store_int, throw_error, nullptr);
    EXPECT_EQ(store_int(nullptr, 1, 5), 1);
    ASSERT_TRUE(host.pending_exception);
    quiet.calls.clear();
    EXPECT_EQ(pool_alloc(1, 8), nullptr);
    EXPECT_EQ(write_row(nullptr, 1, 0), 1);
    EXPECT_TRUE(quiet.calls.empty());
    EXPECT_THROW(std::rethrow_exception(host.pending_exception), std::runtime_error);
    host.pending_exception = nullptr;
    write_row(nullptr, 1, 0);
    EXPECT_EQ(quiet.calls.size(), 1u);
}

// A host whose routines take their own parameters, as the reference host's
// do: what each saw, and results made from it.
struct typed_host {
    int calls = 0;
    int32_t index = 0;
    uint64_t wide = 0;
    const char *code = nullptr;
    int32_t store_int64(listing_context *, int32_t i, uint64_t value) {
        calls++;
        index = i;
        wide = value;
        return 40 + i;
    }
    void *pool_alloc(uint32_t pool, uint32_t size) {
        calls++;
        return (void *)(uintptr_t)(pool + size);
    }
    int32_t finish_emit(listing_context *, int32_t zero, const char *c) {
        calls++;
        code = c;
        return zero + 1;
    }
    int32_t write_row(listing_context *, int32_t panel, int32_t tag) {
        calls++;
        if (panel < 0)
            throw std::runtime_error("no room");
        return panel * 100 + tag;
    }
};

struct typed_calls : direct_calls {
    typed_host own;
    void *generic = nullptr; // the slot's entry before the typed one
    void SetUp() override {
        direct_calls::SetUp();
        host.recording = false;
        host.call_directly(true);
        generic = slot(routine::store_int64);
        host::typed<routine::store_int64>::install<typed_host, &typed_host::store_int64>(host,
                                                                                         &own);
        host::typed<routine::pool_alloc>::install<typed_host, &typed_host::pool_alloc>(host, &own);
        host::typed<routine::finish_emit>::install<typed_host, &typed_host::finish_emit>(host,
                                                                                         &own);
        host::typed<routine::write_row>::install<typed_host, &typed_host::write_row>(host, &own);
    }
    void *slot(routine r) const {
        return host.installed(host::info(r).module, host::info(r).number);
    }
    // Each typed routine once: the words split and joined, pointers both ways.
    void call_each() {
        own = typed_host();
        EXPECT_EQ(store_int64(nullptr, 3, 0x123456789abcdef0ull), 43);
        EXPECT_EQ(own.index, 3);
        EXPECT_EQ(own.wide, 0x123456789abcdef0ull);
        EXPECT_EQ(pool_alloc(5, 7), (void *)12);
        static const char code[] = "tr ";
        EXPECT_EQ(finish_emit(nullptr, 0, code), 1);
        EXPECT_EQ(own.code, code);
        EXPECT_EQ(write_row(nullptr, 2, 9), 209);
        EXPECT_EQ(own.calls, 4);
    }
};

// Calling directly, the slot holds the typed entry itself; recording, or
// not calling directly, the same member is reached from the logged words.
TEST_F(typed_calls, reach_their_member_by_either_path) {
    EXPECT_NE(slot(routine::store_int64), generic);
    call_each();
    EXPECT_TRUE(host.log.empty());

    host.recording = true;
    call_each();
    ASSERT_EQ(host.log.size(), 4u);
    EXPECT_EQ(host.log[0].args, (std::vector<uint32_t>{0, 3, 0x9abcdef0u, 0x12345678u}));
    EXPECT_EQ(host.log[0].result, 43);
    EXPECT_EQ(host.log[1].result, 12);

    host.recording = false;
    host.call_directly(false);
    call_each();
    EXPECT_EQ(host.log.size(), 4u);

    host.call_directly(true);
    int traced = 0;
    host.trace = [&traced](const host::call &c) { traced += c.id == routine::store_int64; };
    call_each();
    EXPECT_EQ(traced, 1);
}

// Another behaviour for the routine puts the slot's own entry back.
TEST_F(typed_calls, give_way_to_a_new_behaviour) {
    host.on(routine::store_int64, keep_call, &quiet);
    EXPECT_EQ(slot(routine::store_int64), generic);
    EXPECT_EQ(store_int64(nullptr, 3, 1), quiet.result_base + (int32_t)routine::store_int64);
    EXPECT_EQ(own.calls, 0);
    ASSERT_EQ(quiet.calls.size(), 1u);
    EXPECT_EQ(quiet.calls[0].args, (std::vector<uint32_t>{0, 3, 1, 0}));
}

// An exception from a typed member stays in the host, as from any other.
TEST_F(typed_calls, keep_an_exception_from_the_module) {
    EXPECT_EQ(write_row(nullptr, -1, 0), 1);
    ASSERT_TRUE(host.pending_exception);
    own.calls = 0;
    EXPECT_EQ(pool_alloc(5, 7), nullptr);
    EXPECT_EQ(own.calls, 0);
    host.pending_exception = nullptr;
    EXPECT_EQ(pool_alloc(5, 7), (void *)12);
}

} // namespace
