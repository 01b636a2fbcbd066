// What the tests that speak to the module through its ABI share: a fresh
// host process with the image loaded and registered per test, descriptor
// set-up, and views of the host records, the module's rows and pool marks.
#ifndef LUMZPRLS_TESTS_MODULE_TEST_H
#define LUMZPRLS_TESTS_MODULE_TEST_H

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/call.h"
#include "host/image.h"
#include "host/listing.h"
#include "host/pool.h"
#include "host/process.h"

using host::addr;
using host::routine;

struct module_test : ::testing::Test {
    host::process host;
    host::image image{host};

    void SetUp() override { host.clear(); }
    void TearDown() override { EXPECT_EQ(host.unknown_calls(), 0u); }

    // Names of the calls logged since the last clear, minus noise a test
    // does not care about.
    std::vector<std::string> names_without(std::initializer_list<routine> skip) const {
        std::vector<std::string> out;
        for (const host::call &c : host.log) {
            bool drop = false;
            for (routine r : skip)
                drop |= c.id == r;
            if (!drop)
                out.push_back(host::name(c.id));
        }
        return out;
    }
};

// A variable the module captures: its access mode, type code and where its
// value lies.
inline void describe(variable_descriptor &d, uint8_t access, uint8_t type, const void *ref) {
    d.access = access;
    d.type_code = type;
    d.data_ref = ref;
    d.capture_direct = 1;
}

// One row through capture and the one-call finish: after a load at any base
// the module's code, data and bridge all have to be where the relocations say.
inline void run_one_row(host::process &host, host::image &image) {
    host.clear();
    host::listing l(1);
    int32_t value = 5;
    describe(l.var(1), access_direct, 'i', &value);
    EXPECT_EQ(image.zprls(&l.ctx, 1), 0);
    EXPECT_EQ(image.zprlsep(&l.ctx, "r"), 1);
    ASSERT_EQ(host.calls(routine::store_int).size(), 1u);
    EXPECT_EQ(host.calls(routine::store_int)[0].arg(2), 5u);
    EXPECT_EQ(host.calls(routine::write_row).size(), 1u);
    EXPECT_EQ(host.use_flags[276], 1);
    EXPECT_EQ(l.pool.blocks(), 0u);
    EXPECT_EQ(host.unknown_calls(), 0u);
}

template <class T> T read_at(const void *base, size_t offset) {
    T v;
    memcpy(&v, (const char *)base + offset, sizeof v);
    return v;
}

struct pool_mark_words {
    uint32_t a = 0, b = 0;
    bool operator==(const pool_mark_words &o) const { return a == o.a && b == o.b; }
};

inline std::ostream &operator<<(std::ostream &os, const pool_mark_words &m) {
    return os << "(" << host::hex(m.a) << ", " << host::hex(m.b) << ")";
}

// The mark the pool would give right now.
inline pool_mark_words mark_now(const host::pool &p) {
    pool_mark_words m;
    p.mark(&m.a, &m.b);
    return m;
}

// Every byte of the context and of descriptors 0..n, to show that nothing
// changed.
inline std::vector<uint8_t> snapshot(const host::listing &l) {
    std::vector<uint8_t> out(sizeof l.ctx + l.vars.size() * sizeof(variable_descriptor));
    memcpy(out.data(), &l.ctx, sizeof l.ctx);
    memcpy(out.data() + sizeof l.ctx, l.vars.data(), l.vars.size() * sizeof(variable_descriptor));
    return out;
}

// The row list's nodes from `first_node` along `next_node`.
inline std::vector<row_node *> nodes_of(const listing_context &ctx) {
    std::vector<row_node *> out;
    if (!ctx.rows)
        return out;
    for (row_node *n = ctx.rows->first_node; n && out.size() < 1000; n = n->next_node)
        out.push_back(n);
    return out;
}

inline std::string text_at(uint32_t address) {
    const char *s = (const char *)(uintptr_t)address;
    return s ? s : "(null)";
}

#endif
