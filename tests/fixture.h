// A fresh host process with the image loaded and registered, per test.
#ifndef LUMZPRLS_TESTS_FIXTURE_H
#define LUMZPRLS_TESTS_FIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"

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

template <class T> T read_at(const void *base, size_t offset) {
    T v;
    memcpy(&v, (const char *)base + offset, sizeof v);
    return v;
}

#endif
