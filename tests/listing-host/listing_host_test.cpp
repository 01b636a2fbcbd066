// listing-host's listing procedure when the module reports a failure: one
// routine of the reference host is replaced, the listing is dropped, and the
// message names the result and the status byte.
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "host/call.h"
#include "host/pool.h"
#include "host/process.h"
#include "listing/records.h"
#include "procedure/list_table.h"

namespace {

using host::routine;

const char table[] = "key,n,x\n"
                     "a,1,2.5\n"
                     "b,2,\n"
                     "c,3,4.25\n";

struct failure_case {
    const char *name;
    const char *share; // column for --share, or ""
    std::function<void(host::process &)> adjust;
    int status;
    const char *error;
};

// The k-th call of routine r does its work, then gives `result` and adds
// `status` to the context's status byte.
std::function<void(host::process &)> nth_call(routine r, int k, int32_t result, uint8_t status) {
    return [=](host::process &p) {
        host::behaviour before = p.behaviour_of(r);
        auto count = std::make_shared<int>(0);
        p.on(r, [=](host::call &c) {
            int32_t done = before(c);
            if (++*count != k)
                return done;
            c.ptr<listing_context>(0)->status |= status;
            return result;
        });
    };
}

// The k-th call of routine r throws, as an allocation deep in a routine may:
// the exception must not cross the module, and the listing ends cleanly.
template <class E> std::function<void(host::process &)> throw_on(routine r, int k) {
    return [=](host::process &p) {
        host::behaviour before = p.behaviour_of(r);
        auto count = std::make_shared<int>(0);
        p.on(r, [=](host::call &c) {
            if (++*count == k)
                throw E();
            return before(c);
        });
    };
}

struct length_error : std::length_error {
    length_error() : std::length_error("too long") {}
};

// Row 2's value array is the fifth allocation: node, list and array of row
// 1, then row 2's node.
void fail_fifth_allocation(host::process &p) {
    auto count = std::make_shared<int>(0);
    p.on(routine::pool_alloc, [=](host::call &c) {
        if (++*count == 5)
            return 0;
        return (int32_t)(uintptr_t)host::pool::from(c.arg(0))->alloc(c.arg(1));
    });
}

const failure_case cases[] = {
    {"write_row refuses row 3", "", nth_call(routine::write_row, 3, 1, 0x02),
     lh::exit_module_failed,
     "the module reported the listing as failed (result -1, status byte 0x02)"},
    {"finish_layout gives 0", "", nth_call(routine::finish_layout, 1, 0, 0), lh::exit_module_failed,
     "the module reported the listing as failed (result -1, status byte 0x00)"},
    {"replay of row 2 fails", "n", nth_call(routine::deferred_replay_row, 2, 1, 0),
     lh::exit_module_failed,
     "the module reported the listing as failed (result -1, status byte 0x00)"},
    {"no memory for row 2", "", fail_fifth_allocation, lh::exit_module_failed,
     "the module failed to capture row 2 (status byte 0x04)"},
    {"bad_alloc storing a value of row 2", "", throw_on<std::bad_alloc>(routine::store_int, 2),
     lh::exit_module_failed, "out of memory"},
    {"length_error writing row 2", "", throw_on<length_error>(routine::write_row, 2),
     lh::exit_module_failed, "out of memory"},
    {"bad_alloc in a replay", "n", throw_on<std::bad_alloc>(routine::deferred_replay_row, 1),
     lh::exit_module_failed, "out of memory"},
};

TEST(listing_host, module_failure_drops_the_listing) {
    for (const failure_case &fc : cases) {
        SCOPED_TRACE(fc.name);
        lh::settings s;
        s.share = fc.share;
        std::string listing = "untouched", error;
        // Without the failure the same table lists fine.
        ASSERT_EQ(lh::run_listing(s, table, listing, error), lh::exit_ok) << error;
        EXPECT_NE(listing.find("\nc    3"), std::string::npos) << listing;
        listing.clear();
        EXPECT_EQ(lh::run_listing(s, table, listing, error, fc.adjust), fc.status);
        EXPECT_EQ(error, fc.error);
        EXPECT_EQ(listing, "");
    }
}

// A listing that cannot be written stops with the writer's reason; what it
// took before that is all it got.
TEST(listing_host, a_refused_write_is_bad_output) {
    lh::settings s;
    std::string taken, error;
    int calls = 0;
    auto refuse_second = [&](const char *p, size_t n, std::string &why) {
        if (++calls == 2) {
            why = "cannot write out.txt: No space left on device";
            return false;
        }
        taken.append(p, n);
        return true;
    };
    std::string big = "key,n\n";
    for (int i = 0; i < 20000; i++) // a listing of several sink writes
        big += "row" + std::to_string(i) + "," + std::to_string(i) + "\n";
    EXPECT_EQ(lh::run_listing(s, big, refuse_second, error), lh::exit_bad_input);
    EXPECT_EQ(error, "cannot write out.txt: No space left on device");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(taken.compare(0, 24, "(stdin): page 1, panel 1"), 0) << taken.substr(0, 40);
}

// The HTML document's end, and a single-pass Markdown page's tables, are
// written after the module's last flush; refused, they fail the listing as
// any other write would.
TEST(listing_host, a_refused_end_of_document_is_bad_output) {
    for (const char *format : {"html", "markdown"}) {
        SCOPED_TRACE(format);
        lh::settings s;
        s.format = format;
        s.single_pass = true;
        std::string error;
        int writes = 0;
        auto count = [&](const char *, size_t, std::string &) {
            writes++;
            return true;
        };
        ASSERT_EQ(lh::run_listing(s, table, count, error), lh::exit_ok) << error;
        ASSERT_GE(writes, 2);
        int calls = 0;
        auto refuse_last = [&](const char *, size_t, std::string &why) {
            if (++calls < writes)
                return true;
            why = "cannot write out: No space left on device";
            return false;
        };
        EXPECT_EQ(lh::run_listing(s, table, refuse_last, error), lh::exit_bad_input);
        EXPECT_EQ(error, "cannot write out: No space left on device");
        EXPECT_EQ(calls, writes);
    }
}

} // namespace
