// zprlsw2 through slot 2: which variables take a row's stored words, what the
// host sees at each deferred_replay_row, and what is left afterwards.
#include "rows.h"

namespace {

struct replay_test : rows_test {
    // Row index and pending mark beside the descriptors, as a replayed row's
    // host call finds them.
    std::function<std::string()> seen(const host::listing &l, int count) {
        return [&l, count] {
            return "rn=" + std::to_string(l.ctx.row_number) +
                   " pa=" + host::hex(l.ctx.pending_mark_a) + " " + descriptors(l, count);
        };
    }
};

// Variables: 1 and 4 replayed, 2 deferred but unused, 3 used but not
// deferred. Variable 4 is indirect when the replay runs.
void four_variables(host::listing &l) {
    l.var(1).deferral = -1, l.var(1).deferred_uses = 1;
    l.var(2).deferral = -1, l.var(2).deferred_uses = 0;
    l.var(3).deferral = 0, l.var(3).deferred_uses = 5;
    l.var(4).deferral = -3, l.var(4).deferred_uses = 2;
}

void replay_start_state(host::listing &l) {
    const uint32_t handles[] = {0, 0xa1, 0xa2, 0xa3, 0xa4};
    const uint8_t access[] = {0, 0x00, 0x01, 0x03, 0x02};
    for (int i = 0; i <= 4; i++) {
        l.var(i).value_handle = handles[i];
        l.var(i).access = access[i];
        l.var(i).replay_counter = 0x77;
    }
    l.ctx.row_number = 9;
    l.ctx.pending_mark_a = 0x55;
    l.ctx.pending_mark_b = 0x66;
}

TEST_F(replay_test, three_rows_carry_their_words_and_keep_them) {
    host::listing l(4);
    four_variables(l);
    capture(l,
            {{10, {0x11, 0x12, 0x13, 0}}, {11, {0, 0x22, 0x23, 0x24}}, {12, {0x31, 0, 0x33, 0}}});
    replay_start_state(l);
    l.ctx.status = status_capture_failed; // a failed capture does not stop the replay
    watch(routine::deferred_replay_row, seen(l, 4), [&](host::call &) {
        // The host leaves a pending mark and an error bit behind each row.
        l.ctx.pending_mark_a = 0x99;
        l.ctx.status |= 0x02;
        return 0;
    });
    watch(routine::deferred_replay_end, seen(l, 4));

    EXPECT_EQ(image.zprlsw2(&l.ctx), 0);
    const std::vector<std::string> want = {
        R"(entry_check(ctx, "zprlsw2"))",
        "deferred_replay_row(ctx) \"rn=0 pa=0x0 [11/04 a2/01 a3/03 a4/02]\"",
        "deferred_replay_row(ctx) \"rn=1 pa=0x0 [11/04 a2/01 a3/03 24/06]\"",
        "deferred_replay_row(ctx) \"rn=2 pa=0x0 [31/04 a2/01 a3/03 24/06]\"",
        "deferred_replay_end(ctx) \"rn=0 pa=0x99 [31/04 a2/01 a3/03 24/06]\"",
    };
    EXPECT_EQ(trace(), want);
    EXPECT_EQ(descriptors(l, 4), "[31/04 a2/01 a3/03 24/06]");
    EXPECT_EQ(l.ctx.row_number, 0);
    EXPECT_EQ(l.ctx.pending_mark_b, 0x66u);
    EXPECT_EQ(l.ctx.status, status_capture_failed | 0x02);
    EXPECT_EQ(l.var(0).replay_counter, 0x77u);
    for (int i = 1; i <= 4; i++)
        EXPECT_EQ(l.var(i).replay_counter, 0u) << i;
}

TEST_F(replay_test, second_run_starts_again_from_the_first_row) {
    host::listing l(1);
    l.var(1).deferral = -1, l.var(1).deferred_uses = 1;
    capture(l, {{1, {0x11}}, {2, {0x21}}});
    watch(routine::deferred_replay_row, seen(l, 1), [&](host::call &) {
        l.var(1).replay_counter = 3;
        return 0;
    });
    EXPECT_EQ(image.zprlsw2(&l.ctx), 0);
    l.ctx.row_number = 40;
    EXPECT_EQ(image.zprlsw2(&l.ctx), 0);
    const std::vector<std::string> run = {
        R"(entry_check(ctx, "zprlsw2"))",
        "deferred_replay_row(ctx) \"rn=0 pa=0x0 [11/04]\"",
        "deferred_replay_row(ctx) \"rn=1 pa=0x0 [21/04]\"",
        "deferred_replay_end(ctx)",
    };
    EXPECT_EQ(trace(), run + run);
    EXPECT_EQ(l.var(1).replay_counter, 3u); // zeroed at the start only
}

struct failing_row {
    int row;
    int32_t host_result;
};

TEST_F(replay_test, failed_row_stops_at_its_index) {
    const failing_row cases[] = {{0, 1}, {1, -1}, {2, 0x100}, {2, INT32_MIN}};
    for (const failing_row &f : cases) {
        SCOPED_TRACE("row " + std::to_string(f.row) + " result " + std::to_string(f.host_result));
        host::listing l(1);
        l.var(1).deferral = -1, l.var(1).deferred_uses = 1;
        capture(l, {{1, {0x11}}, {2, {0x21}}, {3, {0x31}}});
        int n = 0;
        watch(routine::deferred_replay_row, seen(l, 1),
              [&](host::call &) { return n++ == f.row ? f.host_result : 0; });
        EXPECT_EQ(image.zprlsw2(&l.ctx), -1);
        std::vector<std::string> want = {R"(entry_check(ctx, "zprlsw2"))"};
        for (int r = 0; r <= f.row; r++)
            want.push_back("deferred_replay_row(ctx) \"rn=" + std::to_string(r) + " pa=0x0 [" +
                           std::to_string(r + 1) + "1/04]\"");
        EXPECT_EQ(trace(), want);
        EXPECT_EQ(l.ctx.row_number, f.row);
        // Left as it was set for the failed row.
        EXPECT_EQ(descriptors(l, 1), "[" + std::to_string(f.row + 1) + "1/04]");
        host.clear();
    }
}

TEST_F(replay_test, variable_count_is_read_again_for_every_row) {
    host::listing l(2);
    l.var(1).deferral = -1, l.var(1).deferred_uses = 1;
    l.var(2).deferral = -1, l.var(2).deferred_uses = 1;
    capture(l, {{1, {0x11, 0x12}}, {2, {0x21, 0x22}}, {3, {0x31, 0x32}}});
    l.var(2).value_handle = 0xb2, l.var(2).access = 0, l.var(2).replay_counter = 0x77;
    l.ctx.variable_count = 1;
    int n = 0;
    watch(routine::deferred_replay_row, seen(l, 2), [&](host::call &) {
        l.ctx.variable_count = n++ == 0 ? 2 : 0;
        return 0;
    });
    EXPECT_EQ(image.zprlsw2(&l.ctx), 0);
    const std::vector<std::string> want = {
        R"(entry_check(ctx, "zprlsw2"))",
        "deferred_replay_row(ctx) \"rn=0 pa=0x0 [11/04 b2/00]\"",
        "deferred_replay_row(ctx) \"rn=1 pa=0x0 [21/04 22/04]\"",
        "deferred_replay_row(ctx) \"rn=2 pa=0x0 [21/04 22/04]\"",
        "deferred_replay_end(ctx)",
    };
    EXPECT_EQ(trace(), want);
    EXPECT_EQ(l.var(2).replay_counter, 0x77u); // beyond the count at the start
}

TEST_F(replay_test, no_variables_still_replays_every_row) {
    for (int32_t count : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(count);
        host::listing l(1);
        l.var(1).deferral = -1, l.var(1).deferred_uses = 1;
        capture(l, {{1, {0x11}}, {2, {0x21}}});
        l.ctx.variable_count = count;
        l.ctx.pending_mark_a = 7;
        l.var(1).access = 0x02, l.var(1).value_handle = 0xb1, l.var(1).replay_counter = 0x77;
        const std::vector<variable_descriptor> before = l.vars;
        watch(routine::deferred_replay_row, seen(l, 1), [&](host::call &) {
            l.ctx.pending_mark_a = 8;
            return 0;
        });
        EXPECT_EQ(image.zprlsw2(&l.ctx), 0);
        const std::vector<std::string> want = {
            R"(entry_check(ctx, "zprlsw2"))",
            "deferred_replay_row(ctx) \"rn=0 pa=0x0 [b1/02]\"",
            "deferred_replay_row(ctx) \"rn=1 pa=0x0 [b1/02]\"",
            "deferred_replay_end(ctx)",
        };
        EXPECT_EQ(trace(), want);
        EXPECT_EQ(memcmp(before.data(), l.vars.data(), before.size() * sizeof before[0]), 0);
        host.clear();
    }
}

TEST_F(replay_test, row_without_value_array_replays_with_no_words) {
    host::listing l(2);
    l.var(1).deferral = -1, l.var(1).deferred_uses = 1;
    l.var(2).deferral = -1, l.var(2).deferred_uses = 1;
    capture(l, {{1, {0x11, 0}}, {2, {}, true}, {3, {0, 0x32}}, {4, {}, true}});
    l.var(1).value_handle = l.var(2).value_handle = 0;
    watch(routine::deferred_replay_row, seen(l, 2));
    EXPECT_EQ(image.zprlsw2(&l.ctx), 0);
    const std::vector<std::string> want = {
        R"(entry_check(ctx, "zprlsw2"))",
        "deferred_replay_row(ctx) \"rn=0 pa=0x0 [11/04 0/00]\"",
        "deferred_replay_row(ctx) \"rn=1 pa=0x0 [11/04 0/00]\"",
        "deferred_replay_row(ctx) \"rn=2 pa=0x0 [11/04 32/04]\"",
        "deferred_replay_row(ctx) \"rn=3 pa=0x0 [11/04 32/04]\"",
        "deferred_replay_end(ctx)",
    };
    EXPECT_EQ(trace(), want);
}

TEST_F(replay_test, refusal_and_missing_rows_change_nothing) {
    struct refusal_case {
        const char *what;
        int32_t check;
        bool rows;
        int32_t version;
        std::vector<std::string> calls;
    };
    const refusal_case cases[] = {
        {"refused", 1, true, 1, {R"(entry_check(ctx, "zprlsw2"))"}},
        {"refused negative",
         -1,
         true,
         interface_version_expected,
         {R"(entry_check(ctx, "zprlsw2"))"}},
        {"no row list", 0, false, interface_version_expected, {R"(entry_check(ctx, "zprlsw2"))"}},
        {"no row list, old version",
         0,
         false,
         910403,
         {R"(entry_check(ctx, "zprlsw2"))",
          R"(host_message("zprlsw2: invalid version 910403 not equal to 910404"))"}},
    };
    for (const refusal_case &k : cases) {
        SCOPED_TRACE(k.what);
        host.restore_defaults(routine::entry_check);
        host::listing l(1);
        l.var(1).deferral = -1, l.var(1).deferred_uses = 1;
        if (k.rows)
            capture(l, {{1, {0x11}}});
        name(l);
        l.ctx.interface_version = k.version;
        l.ctx.row_number = 4, l.ctx.pending_mark_a = 5;
        l.var(1).replay_counter = 6;
        const listing_context ctx = l.ctx;
        const std::vector<variable_descriptor> vars = l.vars;
        host.on(routine::entry_check, [&](host::call &) { return k.check; });
        EXPECT_EQ(image.zprlsw2(&l.ctx), -1);
        EXPECT_EQ(trace(), k.calls);
        EXPECT_EQ(memcmp(&ctx, &l.ctx, sizeof ctx), 0);
        EXPECT_EQ(memcmp(vars.data(), l.vars.data(), vars.size() * sizeof vars[0]), 0);
        host.clear();
    }
}

TEST_F(replay_test, wrong_version_is_reported_and_the_replay_goes_on) {
    host::listing l(1);
    l.var(1).deferral = -1, l.var(1).deferred_uses = 1;
    capture(l, {{1, {0x11}}});
    l.ctx.interface_version = -2;
    EXPECT_EQ(image.zprlsw2(&l.ctx), 0);
    const std::vector<std::string> want = {
        R"(entry_check(ctx, "zprlsw2"))",
        R"(host_message("zprlsw2: invalid version -2 not equal to 910404"))",
        "deferred_replay_row(ctx)",
        "deferred_replay_end(ctx)",
    };
    EXPECT_EQ(trace(), want);
}

// A list holding no row cannot come out of a capture; the host's records
// make one to show that the replay goes straight to its end.
TEST_F(replay_test, list_without_rows_ends_at_once) {
    host::listing l(1);
    name(l);
    row_list empty{};
    l.ctx.rows = &empty;
    l.ctx.row_number = 3;
    l.var(1).replay_counter = 9;
    EXPECT_EQ(image.zprlsw2(&l.ctx), 0);
    const std::vector<std::string> want = {R"(entry_check(ctx, "zprlsw2"))",
                                           "deferred_replay_end(ctx)"};
    EXPECT_EQ(trace(), want);
    EXPECT_EQ(l.ctx.row_number, 0);
    EXPECT_EQ(l.var(1).replay_counter, 0u);
}

} // namespace
