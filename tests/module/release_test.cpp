// zprlsf through the entry vector: what stops it, the access reset, which
// mark the pool goes back to, the status bits it keeps, and capture after
// release with the same context.
#include <climits>

#include "module_test.h"

namespace {

using release_test = module_test;

// A listing of three kept variables (no store routine is needed) with two
// captured rows, whose access bytes carry bits above the mode.
struct captured {
    host::listing l{3};
    pool_mark_words list_mark;
    size_t blocks_before_rows = 0;

    explicit captured(host::image &image) {
        l.var(0).access = 0xFF; // element 0 is never touched
        l.pool.alloc(16);
        blocks_before_rows = l.pool.blocks();
        list_mark = mark_now(l.pool);
        for (int r = 0; r < 2; r++) {
            set_access();
            EXPECT_EQ(image.zprls(&l.ctx, r), 0);
        }
        set_access(); // each completed row masked them
    }

    void set_access() {
        l.var(1).access = 0x06;
        l.var(2).access = 0xFF;
        l.var(3).access = 0x81;
    }
};

struct stop_case {
    int32_t check;
    uint8_t status;
};

// A positive answer from entry_check, or the host's skip bit, stops the
// release with 0 before it changes anything; a later release still works.
TEST_F(release_test, positive_check_or_skip_bit_changes_nothing) {
    const stop_case cases[] = {{5, 0x06}, {1, 0x00},  {INT32_MAX, 0x04},
                               {0, 0x01}, {-1, 0x05}, {0, 0xFF}};
    for (const stop_case &sc : cases) {
        SCOPED_TRACE(std::to_string(sc.check) + " status " + host::hex(sc.status));
        captured c(image);
        ASSERT_EQ(nodes_of(c.l.ctx).size(), 2u);
        c.l.ctx.status = sc.status;
        c.l.ctx.release_cleared = 0x77;
        c.l.ctx.pending_mark_a = 0x31;
        c.l.ctx.pending_mark_b = 0x32;
        const std::vector<uint8_t> before = snapshot(c.l);
        const size_t blocks = c.l.pool.blocks();
        const int32_t check = sc.check;
        host.on(routine::entry_check, [check](host::call &) { return check; });
        host.clear();
        EXPECT_EQ(image.zprlsf(&c.l.ctx), 0);
        EXPECT_EQ(host.names(), std::vector<std::string>{"entry_check"});
        EXPECT_EQ(host.log.at(0).text, "zprlsf");
        EXPECT_EQ(host.log.at(0).arg(0), addr(&c.l.ctx));
        EXPECT_TRUE(snapshot(c.l) == before);
        EXPECT_EQ(c.l.pool.blocks(), blocks);

        host.restore_defaults(routine::entry_check);
        c.l.ctx.status = 0;
        EXPECT_EQ(image.zprlsf(&c.l.ctx), 0);
        EXPECT_EQ(c.l.pool.blocks(), c.blocks_before_rows);
        EXPECT_EQ(c.l.ctx.rows, nullptr);
    }
}

struct carry_on_case {
    int32_t check;
    int32_t version;
    uint8_t status_before, status_after;
};

// Zero or a negative check lets it go on, and no version is compared.
TEST_F(release_test, carried_out_release_resets_the_listing) {
    const carry_on_case cases[] = {
        {0, interface_version_expected, 0x06, 0x02},
        {-1, interface_version_expected, 0x04, 0x00},
        {INT32_MIN, 0, 0xFE, 0xFA},
        {0, 910403, 0x00, 0x00},
        {-1, 0, 0x02, 0x02},
        {0, -1, 0xFC, 0xF8},
    };
    for (const carry_on_case &cc : cases) {
        SCOPED_TRACE(std::to_string(cc.check) + " version " + std::to_string(cc.version) +
                     " status " + host::hex(cc.status_before));
        host.restore_defaults(routine::entry_check);
        captured c(image);
        listing_context &ctx = c.l.ctx;
        ASSERT_NE(ctx.rows, nullptr);
        ctx.status = cc.status_before;
        ctx.interface_version = cc.version;
        ctx.release_cleared = 0x77;
        ctx.capture_cleared = 0x88;
        ctx.pending_mark_a = 0x31;
        ctx.pending_mark_b = 0x32;
        ctx.row_number = 9;
        const int32_t check = cc.check;
        host.on(routine::entry_check, [check](host::call &) { return check; });
        host.clear();
        EXPECT_EQ(image.zprlsf(&ctx), 0);

        EXPECT_EQ(host.names(), (std::vector<std::string>{"entry_check", "pool_release"}));
        EXPECT_EQ(host.log.at(1).args,
                  (std::vector<uint32_t>{c.l.pool.handle(), c.list_mark.a, c.list_mark.b}));
        EXPECT_EQ(c.l.pool.blocks(), c.blocks_before_rows);
        EXPECT_EQ(c.l.pool.bad_releases, 0);
        EXPECT_EQ(ctx.status, cc.status_after);
        EXPECT_EQ(ctx.release_cleared, 0u);
        EXPECT_EQ(ctx.rows, nullptr);
        EXPECT_EQ((pool_mark_words{ctx.pending_mark_a, ctx.pending_mark_b}),
                  (pool_mark_words{0x31, 0x32}));
        EXPECT_EQ(ctx.capture_cleared, 0x88u);
        EXPECT_EQ(ctx.row_number, 9);
        EXPECT_EQ(ctx.interface_version, cc.version);
        EXPECT_EQ(c.l.var(0).access, 0xFF);
        EXPECT_EQ(c.l.var(1).access, 0x02);
        EXPECT_EQ(c.l.var(2).access, 0x03);
        EXPECT_EQ(c.l.var(3).access, 0x01);
    }
}

struct mark_case {
    bool list;
    uint32_t list_a, list_b, pending_a, pending_b;
    std::vector<uint32_t> release; // mark words given to pool_release; empty: no call
};

// At most one pool_release, the list's mark before the pending one, never a
// first word of zero; the pending words stay as they were.
TEST_F(release_test, pool_goes_back_to_one_mark_at_most) {
    const mark_case cases[] = {
        {true, 7, 8, 0, 0, {7, 8}},  {true, 7, 8, 9, 10, {7, 8}}, {true, 7, 0, 9, 10, {7, 0}},
        {true, 0, 8, 9, 10, {}},     {true, 0, 0, 0, 0, {}},      {false, 0, 0, 9, 10, {9, 10}},
        {false, 0, 0, 9, 0, {9, 0}}, {false, 0, 0, 0, 10, {}},    {false, 0, 0, 0, 0, {}},
    };
    for (const mark_case &mc : cases) {
        SCOPED_TRACE(std::string(mc.list ? "list " : "no list ") + host::hex(mc.list_a) + "/" +
                     host::hex(mc.list_b) + " pending " + host::hex(mc.pending_a) + "/" +
                     host::hex(mc.pending_b));
        host::listing l(1);
        row_list list{};
        list.release_mark_a = mc.list_a;
        list.release_mark_b = mc.list_b;
        l.ctx.rows = mc.list ? &list : nullptr;
        l.ctx.pending_mark_a = mc.pending_a;
        l.ctx.pending_mark_b = mc.pending_b;
        l.ctx.status = 0x04;
        l.ctx.release_cleared = 1;
        host.on(routine::pool_release, [](host::call &) { return 0; });
        host.clear();
        EXPECT_EQ(image.zprlsf(&l.ctx), 0);
        std::vector<host::call> releases = host.calls(routine::pool_release);
        if (mc.release.empty()) {
            EXPECT_EQ(host.names(), std::vector<std::string>{"entry_check"});
        } else {
            ASSERT_EQ(releases.size(), 1u);
            EXPECT_EQ(releases[0].args,
                      (std::vector<uint32_t>{l.pool.handle(), mc.release[0], mc.release[1]}));
        }
        EXPECT_EQ(l.ctx.rows, nullptr);
        EXPECT_EQ(l.ctx.status, 0);
        EXPECT_EQ(l.ctx.release_cleared, 0u);
        EXPECT_EQ((pool_mark_words{l.ctx.pending_mark_a, l.ctx.pending_mark_b}),
                  (pool_mark_words{mc.pending_a, mc.pending_b}));
        EXPECT_EQ(list.release_mark_a, mc.list_a);
        EXPECT_EQ(list.release_mark_b, mc.list_b);
    }
}

struct access_case {
    bool variables;
    int32_t count;
    std::vector<uint8_t> after; // access of descriptors 1..3
};

TEST_F(release_test, access_is_masked_for_the_counted_variables_only) {
    const access_case cases[] = {
        {true, 3, {0x02, 0x03, 0x00}},  {true, 2, {0x02, 0x03, 0x04}},
        {true, 0, {0x06, 0xFF, 0x04}},  {true, -2, {0x06, 0xFF, 0x04}},
        {false, 3, {0x06, 0xFF, 0x04}},
    };
    for (const access_case &ac : cases) {
        SCOPED_TRACE(std::string(ac.variables ? "" : "null variables, ") + "count " +
                     std::to_string(ac.count));
        host::listing l(3);
        l.var(1).access = 0x06;
        l.var(2).access = 0xFF;
        l.var(3).access = 0x04;
        const pool_mark_words pending = mark_now(l.pool);
        l.ctx.pending_mark_a = pending.a;
        l.ctx.pending_mark_b = pending.b;
        l.ctx.status = 0x04;
        if (!ac.variables)
            l.ctx.variables = nullptr;
        l.ctx.variable_count = ac.count;
        host.clear();
        EXPECT_EQ(image.zprlsf(&l.ctx), 0);
        EXPECT_EQ((std::vector<uint8_t>{l.var(1).access, l.var(2).access, l.var(3).access}),
                  ac.after);
        // The rest of the release happens either way.
        EXPECT_EQ(host.names(), (std::vector<std::string>{"entry_check", "pool_release"}));
        EXPECT_EQ(l.ctx.status, 0);
        EXPECT_EQ(l.ctx.release_cleared, 0u);
    }
}

// A release after a completed one finds no list and goes back to the
// pending mark again, if there is one.
TEST_F(release_test, a_second_release_uses_only_the_pending_mark) {
    for (bool pending : {false, true}) {
        SCOPED_TRACE(pending);
        captured c(image);
        listing_context &ctx = c.l.ctx;
        ASSERT_EQ(image.zprlsf(&ctx), 0);
        const pool_mark_words at_end = mark_now(c.l.pool);
        if (pending) {
            ctx.pending_mark_a = at_end.a;
            ctx.pending_mark_b = at_end.b;
        }
        for (int again = 0; again < 2; again++) {
            c.l.pool.alloc(8); // the host's own use since then
            ctx.status = 0x0C;
            ctx.release_cleared = 5;
            host.clear();
            EXPECT_EQ(image.zprlsf(&ctx), 0);
            std::vector<std::string> want = {"entry_check"};
            if (pending)
                want.push_back("pool_release");
            EXPECT_EQ(host.names(), want);
            EXPECT_EQ(c.l.pool.blocks(), c.blocks_before_rows + (pending ? 0 : again + 1));
            EXPECT_EQ(ctx.status, 0x08);
            EXPECT_EQ(ctx.release_cleared, 0u);
            EXPECT_EQ(ctx.rows, nullptr);
            EXPECT_EQ((pool_mark_words{ctx.pending_mark_a, ctx.pending_mark_b}),
                      pending ? at_end : pool_mark_words{});
        }
        EXPECT_EQ(c.l.pool.bad_releases, 0);
    }
}

// One context through three listings: each release returns the pool to the
// mark of its own list. A pending mark left while a list exists waits for
// the next list, which takes it.
TEST_F(release_test, capture_after_release_starts_a_new_list) {
    host::listing l(2);
    int32_t value = 4;
    for (int i = 1; i <= 2; i++) {
        l.var(i).type_code = 'i';
        l.var(i).data_ref = &value;
        l.var(i).capture_direct = 1;
    }
    const pool_mark_words empty = mark_now(l.pool);
    l.pool.alloc(8);
    const size_t base = l.pool.blocks();

    // 1: the list's own mark, though a pending mark came in meanwhile.
    const pool_mark_words first = mark_now(l.pool);
    for (int r = 0; r < 3; r++)
        ASSERT_EQ(image.zprls(&l.ctx, r), 0);
    l.ctx.pending_mark_a = empty.a;
    l.ctx.pending_mark_b = empty.b;
    host.clear();
    ASSERT_EQ(image.zprlsf(&l.ctx), 0);
    EXPECT_EQ(host.log.at(1).args, (std::vector<uint32_t>{l.pool.handle(), first.a, first.b}));
    EXPECT_EQ(l.pool.blocks(), base);

    // 2: the new list takes the pending mark and frees down to it.
    host.clear();
    ASSERT_EQ(image.zprls(&l.ctx, 10), 0);
    EXPECT_EQ(host.calls(routine::pool_alloc).size(), 3u);
    EXPECT_EQ((pool_mark_words{l.ctx.rows->release_mark_a, l.ctx.rows->release_mark_b}), empty);
    EXPECT_EQ((pool_mark_words{l.ctx.pending_mark_a, l.ctx.pending_mark_b}), pool_mark_words{});
    ASSERT_EQ(image.zprls(&l.ctx, 11), 0);
    ASSERT_EQ(image.zprlsf(&l.ctx), 0);
    EXPECT_EQ(l.pool.blocks(), 0u);

    // 3: no pending mark: the mark of its first call.
    l.pool.alloc(8);
    const pool_mark_words third = mark_now(l.pool);
    ASSERT_EQ(image.zprls(&l.ctx, 20), 0);
    std::vector<row_node *> nodes = nodes_of(l.ctx);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->row_tag, 20);
    EXPECT_EQ(l.ctx.rows->row_count, 1);
    EXPECT_EQ((pool_mark_words{l.ctx.rows->release_mark_a, l.ctx.rows->release_mark_b}), third);
    ASSERT_EQ(image.zprlsf(&l.ctx), 0);
    EXPECT_EQ(l.pool.blocks(), 1u);
    EXPECT_EQ(l.ctx.row_number, 6);
    EXPECT_EQ(l.pool.bad_releases, 0);
}

} // namespace
