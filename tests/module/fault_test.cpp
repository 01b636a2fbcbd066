// Every host call of a listing made to fail in turn, in every way that call
// can fail, with the host finishing its usual sequence afterwards. Each run
// is checked against the model call by call, then for what the release must
// leave, then by a fresh listing on the same context.
#include <cstdio>
#include <tuple>

#include "model.h"
#include "module_test.h"

namespace {

// The host's data behind the descriptors; each row changes it.
struct host_data {
    int32_t ints[4] = {};
    int16_t small = 0;
    double real = 0;
    int64_t wide = 0;
    char text[16] = "abcdef";
    uint8_t block[32] = {};
    const uint8_t *base = block;

    void row(int r) {
        for (int i = 0; i < 4; i++)
            ints[i] = 100 * r + i;
        small = (int16_t)(-1 - r);
        real = 1.5 * r;
        wide = ((int64_t)r << 40) | 0x12345678;
        text[0] = (char)('a' + r);
        for (int i = 0; i < 32; i++)
            block[i] = (uint8_t)(r * 7 + i);
    }
};

void set_var(host::listing &l, int i, uint8_t access, char type, const void *ref,
             int32_t offset = 0, uint32_t length = 4) {
    variable_descriptor &d = l.var(i);
    describe(d, access, (uint8_t)type, ref);
    d.data_offset = offset;
    d.length = length;
}

struct scenario {
    const char *name;
    int vars, rows;
    void (*setup)(host::listing &, host_data &, model::driver &);
};

const scenario scenarios[] = {
    {"plain", 4, 3,
     [](host::listing &l, host_data &h, model::driver &) {
         set_var(l, 1, 0, 'i', &h.ints[0]);
         set_var(l, 2, 2, 'c', &h.base, 8, 5);
         set_var(l, 3, 0, 't', h.text, 0, 6);
         set_var(l, 4, 3, 'i', &h.ints[1]);
         l.var(4).value_handle = 0x77;
     }},
    {"deferred", 4, 3,
     [](host::listing &l, host_data &h, model::driver &d) {
         set_var(l, 1, 1, 'i', &h.ints[0]); // deferred, whatever its mode
         l.var(1).deferral = -1;
         set_var(l, 2, 0, 'f', &h.real, 0, 8);
         l.var(2).deferral = -1;
         l.var(2).deferred_uses = 2;
         set_var(l, 3, 2, 'L', &h.base, 16, 8);
         l.var(3).deferral = -1;
         set_var(l, 4, 0, 's', &h.small);
         l.var(4).deferred_uses = 3;
         d.layout_result = 7;
     }},
    {"single_pass", 3, 3,
     [](host::listing &l, host_data &h, model::driver &d) {
         set_var(l, 1, 0, 's', &h.small);
         set_var(l, 2, 2, 'l', &h.base, 4);
         set_var(l, 3, 0, 'p', &h.real, 0, 8);
         l.ctx.single_pass = 1;
         l.ctx.output_callback = model::callback;
         l.ctx.output_cookie = 0xC00C;
         d.line_counts = {2};
     }},
    {"two_panels", 3, 4,
     [](host::listing &l, host_data &h, model::driver &d) {
         set_var(l, 1, 0, 'i', &h.ints[2]);
         set_var(l, 2, 0, 'x', &h.ints[3]);
         l.var(2).value_handle = 0x55;
         set_var(l, 3, 1, 'i', &h.ints[0]);
         l.ctx.panel_count = 2;
         l.page.page_capacity = 4; // rows of 2 lines: the third passes it
         d.line_counts = {2};
     }},
    {"pending_mark", 3, 3,
     [](host::listing &l, host_data &h, model::driver &) {
         set_var(l, 1, 0, 'i', &h.ints[0]);
         set_var(l, 2, 0, 't', h.text, 0, 3);
         l.var(2).deferral = -1;
         l.var(2).deferred_uses = 1;
         set_var(l, 3, 0, 'i', &h.ints[1]);
         l.var(3).capture_direct = 0;
         l.ctx.interface_version = 910403;
         // Host memory before the mark stays; what lies after it goes with
         // the listing.
         l.pool.alloc(40);
         l.pool.mark(&l.ctx.pending_mark_a, &l.ctx.pending_mark_b);
         l.pool.alloc(16);
     }},
};

enum class kind { status_bit, result, null_block };
struct fault {
    kind k;
    int32_t value;
};

std::vector<fault> faults_of(routine r) {
    std::vector<fault> f = {{kind::status_bit, 0x01}, {kind::status_bit, 0x02}};
    switch (r) {
    case routine::entry_check:
        f.push_back({kind::result, 1});
        f.push_back({kind::result, -1});
        break;
    case routine::pool_alloc:
        f.push_back({kind::null_block, 0});
        break;
    case routine::deferred_finish:
    case routine::deferred_replay_row:
    case routine::write_row:
        f.push_back({kind::result, 1});
        f.push_back({kind::result, -1});
        break;
    case routine::finish_layout:
        f.push_back({kind::result, 0});
        f.push_back({kind::result, -1});
        break;
    default:
        break;
    }
    return f;
}

std::string describe(const fault &f) {
    switch (f.k) {
    case kind::status_bit:
        return "status bit " + host::hex((uint32_t)f.value);
    case kind::result:
        return "result " + std::to_string(f.value);
    default:
        return "null block";
    }
}

// Fails the host call with index `at` in one way; every other call is
// answered as usual. A host that took a pending mark puts it back in the
// context during its deferred and output routines.
struct inject : model::script {
    size_t at = (size_t)-1;
    fault f{kind::result, 0};
    uint32_t mark_a = 0, mark_b = 0;
    bool fail_alloc(size_t i) override { return i == at && f.k == kind::null_block; }
    void after(model::driver &d, routine r, host::call &, size_t i, int32_t &result) override {
        if (mark_a && (r == routine::deferred_row_end || r == routine::deferred_replay_row ||
                       r == routine::write_row)) {
            d.listing().ctx.pending_mark_a = mark_a;
            d.listing().ctx.pending_mark_b = mark_b;
        }
        if (i != at)
            return;
        if (f.k == kind::status_bit)
            d.listing().ctx.status |= (uint8_t)f.value;
        else if (f.k == kind::result)
            result = f.value;
    }
};

struct cycle_case {
    const scenario *s;
    bool one_call;       // zprlsep rather than zprlse, zprlsp, zprlsf
    bool keep_capturing; // the host goes on capturing after a failed row
};

// One listing from the host's side. Returns the host calls it took before
// the final checks.
size_t run_cycle(model::driver &d, const cycle_case &c, model::script &s,
                 std::vector<routine> *calls = nullptr) {
    host::listing l(c.s->vars);
    host_data data;
    c.s->setup(l, data, d);
    // Words the module only ever zeroes start out nonzero.
    l.ctx.capture_cleared = l.ctx.release_cleared = 0xDEAD;
    for (variable_descriptor &v : l.vars)
        v.replay_counter = 0xC0FFEE;
    if (inject *i = dynamic_cast<inject *>(&s); i && l.ctx.pending_mark_a) {
        i->mark_a = l.ctx.pending_mark_a;
        i->mark_b = l.ctx.pending_mark_b;
    }
    d.start(l, s);
    for (int r = 0; r < c.s->rows; r++) {
        data.row(r);
        if (d.zprls(10 + r) != 0 && !c.keep_capturing)
            break;
    }
    if (c.one_call) {
        d.zprlsep("lr");
    } else {
        d.zprlse("r");
        d.zprlsp();
        d.zprlsf();
    }
    // A release that was refused or skipped is repeated once the host has
    // dropped its own stop bit.
    if (d.needs_release() || (l.ctx.status & 1)) {
        l.ctx.status &= (uint8_t)~1;
        d.zprlsf();
    }
    const size_t n = d.calls();
    if (calls)
        for (const host::call &k : d.host().log)
            calls->push_back(k.id);
    d.check_released();
    d.check_fresh_listing();
    return n;
}

size_t total_faults = 0;

struct fault_sweep : module_test, ::testing::WithParamInterface<std::tuple<int, bool, bool>> {
    static void TearDownTestSuite() {
        printf("fault sweep: %zu injected faults in all\n", total_faults);
    }
};

TEST_P(fault_sweep, every_call_fails_in_every_way) {
    const cycle_case c{&scenarios[std::get<0>(GetParam())], std::get<1>(GetParam()),
                       std::get<2>(GetParam())};
    model::driver d(host, image);
    inject clean;
    std::vector<routine> calls;
    run_cycle(d, c, clean, &calls);
    ASSERT_EQ(d.error, "") << "clean run";
    ASSERT_GT(calls.size(), 10u);

    size_t injected = 0, reported = 0;
    int leftovers = 0;
    for (size_t k = 0; k < calls.size(); k++) {
        for (const fault &f : faults_of(calls[k])) {
            inject s;
            s.at = k;
            s.f = f;
            model::driver run(host, image);
            run_cycle(run, c, s);
            injected++;
            leftovers += run.leftovers;
            EXPECT_LE(run.leftovers, 1);
            if (!run.error.empty() && reported++ < 3)
                ADD_FAILURE() << "call " << k << " (" << host::name(calls[k]) << ") failing with "
                              << describe(f) << ":\n"
                              << run.error;
        }
    }
    EXPECT_EQ(reported, 0u);
    total_faults += injected;
    printf("%s%s%s: %zu host calls, %zu faults injected, %d leftover nodes\n", c.s->name,
           c.one_call ? ", one call" : "", c.keep_capturing ? ", capture goes on" : "",
           calls.size(), injected, leftovers);
}

INSTANTIATE_TEST_SUITE_P(listings, fault_sweep,
                         ::testing::Combine(::testing::Range(0, (int)std::size(scenarios)),
                                            ::testing::Bool(), ::testing::Bool()));

// The checks have teeth: a host that alters a captured row, or that forgets
// its second release, is reported.
struct tamper : model::script {
    void after(model::driver &d, routine r, host::call &, size_t, int32_t &) override {
        if (r == routine::write_row && d.listing().ctx.rows)
            d.listing().ctx.rows->first_node->row_tag = 999;
    }
};

using fault_checks = module_test;

TEST_F(fault_checks, a_changed_row_is_reported) {
    model::driver d(host, image);
    tamper t;
    run_cycle(d, {&scenarios[0], false, false}, t);
    EXPECT_NE(d.error.find("row 0 row_tag"), std::string::npos) << d.error;
}

TEST_F(fault_checks, rows_kept_by_a_refused_release_are_reported) {
    model::driver d(host, image);
    host::listing l(1);
    int32_t v = 5;
    set_var(l, 1, 0, 'i', &v);
    inject refuse;
    refuse.at = 6; // after entry_check, pool_mark, three allocations and the store
    refuse.f = {kind::result, 1};
    d.start(l, refuse);
    EXPECT_EQ(d.zprls(1), 0);
    EXPECT_EQ(d.zprlsf(), 0);
    EXPECT_EQ(host.log.at(6).text, "zprlsf");
    EXPECT_TRUE(d.needs_release());
    d.check_released();
    EXPECT_NE(d.error.find("a row list is still held"), std::string::npos) << d.error;
}

TEST_F(fault_checks, a_second_release_after_a_refused_one_frees_everything) {
    model::driver d(host, image);
    host::listing l(1);
    int32_t v = 5;
    set_var(l, 1, 0, 'i', &v);
    inject refuse;
    refuse.at = 6;
    refuse.f = {kind::result, 1};
    d.start(l, refuse);
    EXPECT_EQ(d.zprls(1), 0);
    EXPECT_EQ(d.zprlsf(), 0);
    EXPECT_EQ(l.pool.blocks(), 3u);
    EXPECT_EQ(d.zprlsf(), 0);
    EXPECT_EQ(l.pool.blocks(), 0u);
    d.check_released();
    d.check_fresh_listing();
    EXPECT_EQ(d.error, "");
}

} // namespace
