// The stubs linked on their own, against the host stand-in: each reaches its
// own (module, routine), sets exactly its module's use flag and passes every
// argument and result through untouched.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "host/call.h"
#include "host/process.h"
#include "stub_cases.h"

namespace {

using host::routine;

struct bridge_test : ::testing::Test {
    host::process host;
    void SetUp() override {
        stored_host_handle = &host.handle;
        for (int r = 0; r < (int)routine::count; r++)
            host.on((routine)r, [](host::call &) { return 0; });
    }
};

TEST_F(bridge_test, every_stub_reaches_its_routine) {
    static const char format[] = "plain";
    for (const stub_case &s : stubs) {
        const host::routine_info &info = host::info(s.id);
        memset(host.use_flags, 0, sizeof host.use_flags);
        host.use_flags[info.module + 1] = 0x5A; // another module's flag is left alone
        host.clear();
        const uint32_t f = (uint32_t)(uintptr_t)format;
        ((any_stub)s.stub)(f, f, f, f, f);
        ASSERT_EQ(host.log.size(), 1u) << info.name;
        const host::call &c = host.log[0];
        EXPECT_EQ(c.id, s.id) << info.name;
        EXPECT_EQ(c.eax, (uint32_t)info.module) << info.name;
        EXPECT_EQ(c.ecx, (uint32_t)info.number) << info.name;
        for (int m = 0; m < 300; m++) {
            uint8_t want = m == info.module ? 1 : m == info.module + 1 ? 0x5A : 0;
            EXPECT_EQ(host.use_flags[m], want) << info.name << " module " << m;
        }
    }
}

TEST_F(bridge_test, results_pass_back_unchanged) {
    for (int32_t v : {0, 1, -1, INT32_MIN, INT32_MAX}) {
        host.on(routine::entry_check, [v](host::call &) { return v; });
        host.on(routine::finish_layout, [v](host::call &) { return v; });
        EXPECT_EQ(entry_check(nullptr, "x"), v);
        EXPECT_EQ(finish_layout(nullptr, nullptr, 0), v);
    }
}

TEST_F(bridge_test, sixty_four_bit_values_arrive_bit_for_bit) {
    const uint64_t values[] = {
        0x0123456789ABCDEFull,
        0x7FF0000000000001ull, // signalling NaN
        0x7FF4000000000000ull, // signalling NaN, other payload
        0x8000000000000000ull, // negative zero
        0xFFFFFFFFFFFFFFFFull, 0,
    };
    for (uint64_t v : values) {
        host.clear();
        store_int64(nullptr, 3, v);
        store_double(nullptr, 4, v, 8);
        ASSERT_EQ(host.log.size(), 2u);
        EXPECT_EQ(host.log[0].args,
                  (std::vector<uint32_t>{0, 3, (uint32_t)v, (uint32_t)(v >> 32)}));
        EXPECT_EQ(host.log[1].arg64(2), v);
        EXPECT_EQ(host.log[1].arg(4), 8u);
    }
}

TEST_F(bridge_test, message_arguments_arrive_in_order) {
    host_message("%s: invalid version %li not equal to %li", "zprls", -5L, 910404L);
    host_message("%d %s %lld %u", 1, "two", 3LL, 4u);
    ASSERT_EQ(host.log.size(), 2u);
    EXPECT_EQ(host.log[0].text, "zprls: invalid version -5 not equal to 910404");
    EXPECT_EQ(host.log[0].args.size(), 4u);
    EXPECT_EQ(host.log[1].text, "1 two 3 4");
    EXPECT_EQ(host.log[1].args.size(), 6u);
}

int32_t replacement_calls;
extern "C" int32_t replacement(void) {
    return ++replacement_calls + 100;
}

// Nothing is cached: a new routine address, and a new handle, take effect at
// the next call.
TEST_F(bridge_test, table_changes_take_effect_at_the_next_call) {
    void *saved = host.installed(190, 19);
    host.install(190, 19, (void *)replacement);
    EXPECT_EQ(page_prepare(nullptr, 1), 101);
    EXPECT_EQ(page_prepare(nullptr, 1), 102);
    host.install(190, 19, saved);
    EXPECT_EQ(page_prepare(nullptr, 1), 0);
    EXPECT_EQ(host.calls(routine::page_prepare).size(), 1u);

    uint8_t flags[300] = {};
    host_handle other{host.handle.module_vector_table, flags};
    stored_host_handle = &other;
    page_prepare(nullptr, 1);
    EXPECT_EQ(flags[190], 1);
    stored_host_handle = &host.handle;
}

} // namespace
