// zprlse through slot 3: the order of the layout calls, when the deferred
// finish and the replay come into it, each way out, and the option code.
#include "guarded_bytes.h"
#include "rows.h"

namespace {

struct finish_test : rows_test {
    // What the host answers; a case changes some of them.
    int32_t check_finish = 0, check_replay = 0, deferred = 0, first_layout = 7, second_layout = 9,
            replay_row = 0;
    uint8_t status_on_entry = 0, status_from_prepare = 0;
    int status_after_emit = -1; // what finish_emit leaves in the status byte; -1: untouched

    const char *const options = "lr";

    // Variable 1 is deferred but never replayed; variable 2 is replayed
    // when `replayed` holds. Two rows.
    void listing_with(host::listing &l, bool deferred_at_capture, bool replayed) {
        l.var(1).deferral = deferred_at_capture ? -1 : 0;
        capture(l, {{1, {0x11, 0}}, {2, {0x21, 0x22}}});
        l.var(1).deferral = -1;
        l.var(2).deferral = replayed ? -1 : 0, l.var(2).deferred_uses = replayed ? 1 : 0;
        l.var(1).value_handle = 0xa1, l.var(1).access = 0x00;
        l.var(2).value_handle = 0xa2, l.var(2).access = 0x02;
        aliases[addr(options)] = "opts";
    }

    void answer(host::listing &l) {
        host.on(routine::entry_check, [this](host::call &c) {
            return c.text == "zprlse" ? check_finish : c.text == "zprlsw2" ? check_replay : 0;
        });
        host.on(routine::deferred_finish, [this](host::call &) { return deferred; });
        int layouts = 0;
        // The status bit a case asks for appears while the layout is made.
        watch(routine::finish_prepare, [&l, this] {
            l.ctx.status |= status_from_prepare;
            return descriptors(l, 2);
        });
        watch(
            routine::finish_layout, [&l] { return descriptors(l, 2); },
            [this, layouts](host::call &) mutable {
                return layouts++ == 0 ? first_layout : second_layout;
            });
        host.on(routine::deferred_replay_row, [this](host::call &) { return replay_row; });
        host.on(routine::finish_emit, [&l, this](host::call &c) {
            c.text.assign(c.ptr<const char>(2), 4);
            if (status_after_emit >= 0)
                l.ctx.status = (uint8_t)status_after_emit;
            return 0;
        });
        l.ctx.status = status_on_entry;
    }
};

const std::vector<std::string> first_round = {
    "finish_prepare(ctx) \"[a1/00 a2/02]\"",
    "finish_measure(ctx, 0)",
    "finish_layout(ctx, opts, 0) \"[a1/00 a2/02]\"",
};
const std::vector<std::string> replay = {
    R"(entry_check(ctx, "zprlsw2"))",
    "deferred_replay_row(ctx)",
    "deferred_replay_row(ctx)",
    "deferred_replay_end(ctx)",
};
// Only variable 2 is replayed, and it carries the last row's word.
const std::vector<std::string> second_round = {
    "finish_prepare(ctx) \"[a1/00 22/06]\"",
    "finish_measure(ctx, 0)",
    "finish_layout(ctx, opts, 0) \"[a1/00 22/06]\"",
};
const std::vector<std::string> check = {R"(entry_check(ctx, "zprlse"))"};
const std::vector<std::string> deferred_finish = {"deferred_finish(ctx)"};
const std::vector<std::string> emit = {R"(finish_emit(ctx, 0, "trl"))"};

struct order_case {
    const char *what;
    bool deferred_at_capture, replayed;
    std::vector<std::string> calls;
    int32_t result;
};

TEST_F(finish_test, each_condition_adds_its_own_calls) {
    const order_case cases[] = {
        {"neither", false, false, check + first_round + emit, 7},
        {"deferred only", true, false, check + deferred_finish + first_round + emit, 7},
        {"replayed only", false, true, check + first_round + replay + second_round + emit, 9},
        {"both", true, true, check + deferred_finish + first_round + replay + second_round + emit,
         9},
    };
    for (const order_case &k : cases) {
        SCOPED_TRACE(k.what);
        host.restore_defaults();
        host::listing l(2);
        listing_with(l, k.deferred_at_capture, k.replayed);
        answer(l);
        const listing_context ctx = l.ctx;
        const std::vector<variable_descriptor> vars = l.vars;
        EXPECT_EQ(image.zprlse(&l.ctx, options), k.result);
        EXPECT_EQ(trace(), k.calls);
        if (!k.replayed) { // without a replay finish writes nothing of its own
            EXPECT_EQ(memcmp(&ctx, &l.ctx, sizeof ctx), 0);
            EXPECT_EQ(memcmp(vars.data(), l.vars.data(), vars.size() * sizeof vars[0]), 0);
        }
        ASSERT_NE(l.ctx.rows, nullptr);
        EXPECT_EQ(l.ctx.rows->has_deferred, k.deferred_at_capture);
        host.clear();
    }
}

TEST_F(finish_test, wrong_version_is_reported_under_both_names) {
    host::listing l(2);
    listing_with(l, true, true);
    answer(l);
    l.ctx.interface_version = 1;
    EXPECT_EQ(image.zprlse(&l.ctx, options), 9);
    const std::vector<std::string> finish_message = {
        R"(host_message("zprlse: invalid version 1 not equal to 910404"))"};
    std::vector<std::string> replay_with_message = replay;
    replay_with_message.insert(replay_with_message.begin() + 1,
                               R"(host_message("zprlsw2: invalid version 1 not equal to 910404"))");
    EXPECT_EQ(trace(), check + finish_message + deferred_finish + first_round +
                           replay_with_message + second_round + emit);
}

// The state finish leaves: the replay's row index back at 0, the replayed
// variable still substituted for whatever runs next.
TEST_F(finish_test, replay_state_stays_after_finish) {
    host::listing l(2);
    listing_with(l, true, true);
    l.ctx.row_number = 6, l.ctx.pending_mark_a = 3;
    EXPECT_EQ(image.zprlse(&l.ctx, options), 1);
    EXPECT_EQ(l.ctx.row_number, 0);
    EXPECT_EQ(l.ctx.pending_mark_a, 0u);
    EXPECT_EQ(descriptors(l, 2), "[a1/00 22/06]");
    EXPECT_EQ(host.calls(routine::deferred_replay_row).size(), 2u);
}

struct exit_case {
    const char *what;
    std::function<void(finish_test &)> set;
    size_t calls; // how much of the whole sequence was made
    int32_t result;
};

TEST_F(finish_test, every_way_out) {
    const std::vector<std::string> all =
        check + deferred_finish + first_round + replay + second_round + emit;
    const exit_case cases[] = {
        {"refused", [](finish_test &t) { t.check_finish = 1; }, 1, -1},
        {"refused negative", [](finish_test &t) { t.check_finish = -1; }, 1, -1},
        {"deferred finish fails", [](finish_test &t) { t.deferred = 1; }, 2, -1},
        {"deferred finish negative", [](finish_test &t) { t.deferred = -3; }, 2, -1},
        {"first layout 0", [](finish_test &t) { t.first_layout = 0; }, 5, -1},
        {"first layout negative", [](finish_test &t) { t.first_layout = INT32_MIN; }, 5, -1},
        {"replay refused", [](finish_test &t) { t.check_replay = 2; }, 6, -1},
        {"replay row fails", [](finish_test &t) { t.replay_row = 1; }, 7, -1},
        {"second layout 0", [](finish_test &t) { t.second_layout = 0; }, 12, -1},
        {"second layout negative", [](finish_test &t) { t.second_layout = -9; }, 12, -1},
        {"status after emit", [](finish_test &t) { t.status_after_emit = 0x80; }, 13, -1},
        {"status 0x04 on entry", [](finish_test &t) { t.status_on_entry = status_capture_failed; },
         13, -1},
        // Set during the layout and gone by the end: only the end counts.
        {"status cleared before the end",
         [](finish_test &t) {
             t.status_on_entry = 0x04;
             t.status_from_prepare = 0x02;
             t.status_after_emit = 0;
         },
         13, 9},
        {"second layout result", [](finish_test &t) { t.second_layout = 0x7fffffff; }, 13,
         0x7fffffff},
    };
    for (const exit_case &k : cases) {
        SCOPED_TRACE(k.what);
        host.restore_defaults();
        check_finish = check_replay = deferred = replay_row = 0;
        first_layout = 7, second_layout = 9;
        status_on_entry = status_from_prepare = 0;
        status_after_emit = -1;
        k.set(*this);
        host::listing l(2);
        listing_with(l, true, true);
        answer(l);
        EXPECT_EQ(image.zprlse(&l.ctx, options), k.result);
        EXPECT_EQ(trace(), std::vector<std::string>(all.begin(), all.begin() + k.calls));
        host.clear();
    }
}

TEST_F(finish_test, no_row_list_stops_after_the_prologue) {
    for (int32_t version : {(int32_t)interface_version_expected, 0}) {
        host::listing l(1);
        name(l);
        l.var(1).deferral = -1, l.var(1).deferred_uses = 1;
        l.ctx.interface_version = version;
        EXPECT_EQ(image.zprlse(&l.ctx, options), -1);
        std::vector<std::string> want = check;
        if (version != interface_version_expected)
            want.push_back(R"(host_message("zprlse: invalid version 0 not equal to 910404"))");
        EXPECT_EQ(trace(), want);
        host.clear();
    }
}

struct option_case {
    const char *text;
    const char code[4];
};

TEST_F(finish_test, option_code) {
    const option_case cases[] = {
        {"rl", {'t', 'r', 'l', 0}},       {"lr", {'t', 'r', 'l', 0}},
        {"xlxxrx", {'t', 'r', 'l', 0}},   {"r", {'t', 'r', ' ', 0}},
        {"rrr", {'t', 'r', ' ', 0}},      {"l", {'t', ' ', 'l', 0}},
        {"abc", {'t', ' ', ' ', 0}},      {"", {'t', ' ', ' ', 0}},
        {nullptr, {'t', ' ', ' ', 0}},    {"RL", {'t', ' ', ' ', 0}},
        {"Rl", {'t', ' ', 'l', 0}},       {"rL", {'t', 'r', ' ', 0}},
        {"\xf2\xec", {'t', ' ', ' ', 0}}, // r and l with the top bit set
        {"x\0rl", {'t', ' ', ' ', 0}},    // the text ends at its first zero byte
    };
    for (const option_case &k : cases) {
        SCOPED_TRACE(k.text ? k.text : "(null)");
        host::listing l(1);
        capture(l, {{1, {0x11}}});
        EXPECT_EQ(image.zprlse(&l.ctx, k.text), 1);
        const std::vector<host::call> layout = host.calls(routine::finish_layout);
        const std::vector<host::call> emit = host.calls(routine::finish_emit);
        ASSERT_EQ(layout.size(), 1u);
        ASSERT_EQ(emit.size(), 1u);
        EXPECT_EQ(layout[0].arg(1), addr(k.text)); // handed on as it came
        EXPECT_EQ(emit[0].text, std::string(k.code, 4));
        EXPECT_NE(emit[0].arg(2), 0u);
        EXPECT_NE(emit[0].arg(2), addr(k.text));
        host.clear();
    }
}

// An option text whose terminator is the last readable byte: the code is
// built without looking one byte further.
TEST_F(finish_test, option_text_is_not_read_past_its_end) {
    const option_case cases[] = {
        {"lr", {'t', 'r', 'l', 0}}, {"xr", {'t', 'r', ' ', 0}}, {"", {'t', ' ', ' ', 0}}};
    for (const option_case &k : cases) {
        SCOPED_TRACE(k.text);
        guarded_bytes text(std::string(k.text, strlen(k.text) + 1));
        host::listing l(1);
        capture(l, {{1, {0x11}}});
        EXPECT_EQ(image.zprlse(&l.ctx, text.data()), 1);
        const std::vector<host::call> emit = host.calls(routine::finish_emit);
        ASSERT_EQ(emit.size(), 1u);
        EXPECT_EQ(emit[0].text, std::string(k.code, 4));
        host.clear();
    }
}

} // namespace
