// zprlsep through slot 6, and a whole listing run both ways: entry by entry
// and in one call.
#include "rows.h"

namespace {

struct cycle_test : rows_test {
    const char *const options = "rl";
    uint32_t mark_a = 0, mark_b = 0;

    void SetUp() override {
        rows_test::SetUp();
        aliases[addr(options)] = "opts";
    }
    // The mark the first capture takes, so that the release can be spelled out.
    void note_mark(host::listing &l) { l.pool.mark(&mark_a, &mark_b); }

    std::string release_call() const {
        return "pool_release(pool, " + host::hex(mark_a) + ", " + host::hex(mark_b) + ")";
    }
};

const std::string check_sep = R"(entry_check(ctx, "zprlsep"))";
const std::string check_se = R"(entry_check(ctx, "zprlse"))";
const std::string check_sp = R"(entry_check(ctx, "zprlsp"))";
const std::string check_sf = R"(entry_check(ctx, "zprlsf"))";

TEST_F(cycle_test, one_call_runs_each_entry_under_its_own_name) {
    host::listing l(2);
    note_mark(l);
    l.var(1).deferral = -1, l.var(1).deferred_uses = 1;
    capture(l, {{1, {0x11, 0x12}}, {2, {0x21, 0x22}}});
    l.ctx.interface_version = 5;
    int layouts = 0;
    host.on(routine::finish_layout, [&](host::call &) { return layouts++ ? 6 : 4; });
    EXPECT_EQ(image.zprlsep(&l.ctx, options), 6);
    auto message = [](const char *entry) {
        return std::string("host_message(\"") + entry +
               ": invalid version 5 not equal to 910404\")";
    };
    const std::vector<std::string> layout = {"finish_prepare(ctx)", "finish_measure(ctx, 0)",
                                             "finish_layout(ctx, opts, 0)"};
    const std::vector<std::string> want =
        std::vector<std::string>{check_sep, message("zprlsep"), check_se, message("zprlse"),
                                 "deferred_finish(ctx)"} +
        layout +
        std::vector<std::string>{R"(entry_check(ctx, "zprlsw2"))", message("zprlsw2"),
                                 "deferred_replay_row(ctx)", "deferred_replay_row(ctx)",
                                 "deferred_replay_end(ctx)"} +
        layout +
        std::vector<std::string>{R"(finish_emit(ctx, 0, "trl"))",
                                 check_sp,
                                 message("zprlsp"),
                                 "row_line_count(ctx, 1)",
                                 "row_line_count(ctx, 1)",
                                 "page_prepare(ctx, 2)",
                                 "write_row(ctx, 1, 1)",
                                 "write_row(ctx, 1, 2)",
                                 "flush_output(0x707)",
                                 check_sf,
                                 release_call()};
    EXPECT_EQ(trace(), want);
    EXPECT_EQ(l.ctx.rows, nullptr);
    EXPECT_EQ(l.pool.blocks(), 0u);
    EXPECT_EQ(l.var(1).access, 0u); // the replay's substitution ended by the release
}

struct one_call_case {
    const char *what;
    std::function<void(cycle_test &, host::listing &)> set;
    int32_t result;
    std::function<std::vector<std::string>(const cycle_test &)> calls;
    bool released;
    uint8_t status_after;
};

// zprlsep's ways out: the calls it makes, its result, whether the rows are
// released and the status it leaves, for each refusal and failure on the way.
struct one_call_test : cycle_test {
    using lines = std::vector<std::string>;
    const lines finish = {check_se, "finish_prepare(ctx)", "finish_measure(ctx, 0)",
                          "finish_layout(ctx, opts, 0)", R"(finish_emit(ctx, 0, "trl"))"};
    const lines write = {"row_line_count(ctx, 1)", "row_line_count(ctx, 1)", "page_prepare(ctx, 2)",
                         "write_row(ctx, 1, 1)", "write_row(ctx, 1, 2)"};
    const lines page = lines{check_sp} + write + lines{"flush_output(0x707)"};

    static std::function<void(cycle_test &, host::listing &)> refuse(const std::string &entry,
                                                                     int32_t answer) {
        return [entry, answer](cycle_test &t, host::listing &) {
            t.host.on(routine::entry_check,
                      [entry, answer](host::call &c) { return c.text == entry ? answer : 0; });
        };
    }
    static std::function<void(cycle_test &, host::listing &)>
    on_row(std::function<int32_t(host::listing &)> f) {
        return [f](cycle_test &t, host::listing &l) {
            t.host.on(routine::write_row, [f, &l](host::call &) { return f(l); });
        };
    }
    void check(const std::vector<one_call_case> &cases) {
        for (const one_call_case &k : cases) {
            SCOPED_TRACE(k.what);
            host.restore_defaults();
            host.on(routine::finish_emit, [](host::call &c) {
                c.text.assign(c.ptr<const char>(2), 4);
                return 0;
            });
            host::listing l(1);
            note_mark(l);
            capture(l, {{1, {0x11}}, {2, {0x21}}});
            k.set(*this, l);
            row_list *const rows = l.ctx.rows;
            EXPECT_EQ(image.zprlsep(&l.ctx, options), k.result);
            EXPECT_EQ(trace(), k.calls(*this));
            EXPECT_EQ(l.pool.blocks() == 0, k.released);
            EXPECT_EQ(l.ctx.status, k.status_after);
            EXPECT_EQ(l.ctx.rows, k.released ? nullptr : rows); // a skipped release keeps the list
            host.clear();
        }
    }
};

TEST_F(one_call_test, refusals_and_failures) {
    check({
        {"all well", [](cycle_test &, host::listing &) {}, 1,
         [&](const cycle_test &t) {
             return lines{check_sep} + finish + page + lines{check_sf, t.release_call()};
         },
         true, 0},
        {"refused", refuse("zprlsep", 1), -1, [&](const cycle_test &) { return lines{check_sep}; },
         false, 0},
        {"refused negative", refuse("zprlsep", -1), -1,
         [&](const cycle_test &) { return lines{check_sep}; }, false, 0},
        {"finish refused", refuse("zprlse", 1), -1,
         [&](const cycle_test &t) {
             return lines{check_sep, check_se} + page + lines{check_sf, t.release_call()};
         },
         true, 0},
        {"finish without a row list", [](cycle_test &, host::listing &l) { l.ctx.rows = nullptr; },
         -1,
         [&](const cycle_test &) {
             return lines{check_sep, check_se, check_sp, "flush_output(0x707)", check_sf};
         },
         false, 0},
        {"first layout fails",
         [](cycle_test &t, host::listing &) {
             t.host.on(routine::finish_layout, [](host::call &) { return 0; });
         },
         -1,
         [&](const cycle_test &t) {
             return lines{check_sep, check_se, "finish_prepare(ctx)", "finish_measure(ctx, 0)",
                          "finish_layout(ctx, opts, 0)"} +
                    page + lines{check_sf, t.release_call()};
         },
         true, 0},
        {"write_row refuses, status clear", on_row([](host::listing &) { return 1; }), 1,
         [&](const cycle_test &t) {
             return lines{check_sep} + finish +
                    lines{check_sp,
                          "row_line_count(ctx, 1)",
                          "row_line_count(ctx, 1)",
                          "page_prepare(ctx, 2)",
                          "write_row(ctx, 1, 1)",
                          "flush_output(0x707)",
                          check_sf,
                          t.release_call()};
         },
         true, 0},
        {"page output refused", refuse("zprlsp", 3), 1,
         [&](const cycle_test &t) {
             return lines{check_sep} + finish + lines{check_sp, check_sf, t.release_call()};
         },
         true, 0},
        {"release refused", refuse("zprlsf", 1), 1,
         [&](const cycle_test &) { return lines{check_sep} + finish + page + lines{check_sf}; },
         false, 0},
    });
}

TEST_F(one_call_test, status_bits) {
    check({
        {"status set by page output", on_row([](host::listing &l) {
             l.ctx.status |= 0x02;
             return 0;
         }),
         -1,
         [&](const cycle_test &t) {
             return lines{check_sep} + finish + page + lines{check_sf, t.release_call()};
         },
         true, 0x02},
        // Release clears this bit again: the result must be settled before.
        {"status 0x04 set by page output", on_row([](host::listing &l) {
             l.ctx.status |= status_capture_failed;
             return 0;
         }),
         -1,
         [&](const cycle_test &t) {
             return lines{check_sep} + finish + page + lines{check_sf, t.release_call()};
         },
         true, 0},
        // Bit 0x01 is release's own reason to leave the rows alone.
        {"status 0x01 set by page output", on_row([](host::listing &l) {
             l.ctx.status |= 0x01;
             return 0;
         }),
         -1, [&](const cycle_test &) { return lines{check_sep} + finish + page + lines{check_sf}; },
         false, 0x01},
        // A failed capture's mark fails finish and page output; release
        // still frees the rows and takes the mark away.
        {"status 0x04 from capture",
         [](cycle_test &, host::listing &l) { l.ctx.status = status_capture_failed; }, -1,
         [&](const cycle_test &t) {
             return lines{check_sep} + finish +
                    lines{check_sp, "row_line_count(ctx, 1)", "flush_output(0x707)", check_sf,
                          t.release_call()};
         },
         true, 0},

    });
}

// The typical listing: three rows of an integer, a double and a character
// variable, two panels. Run entry by entry, then through the one call.
struct typical_listing : cycle_test {
    host::listing l{3, 3};
    int32_t number = 0;
    double real = 0;
    char text[4] = {};
    const int32_t numbers[3] = {10, -20, 30};
    const double reals[3] = {1.5, -2.25, 1e10};
    const char *const texts[3] = {"ab", "cd", "ef"};

    void SetUp() override {
        cycle_test::SetUp();
        name(l);
        aliases[addr(text)] = "text";
        l.ctx.panel_count = 2;
        l.var(1).type_code = 'i', l.var(1).data_ref = &number;
        l.var(2).type_code = 'f', l.var(2).data_ref = &real, l.var(2).length = 8;
        l.var(3).type_code = 'c', l.var(3).data_ref = text, l.var(3).length = 4;
        for (int i = 1; i <= 3; i++)
            l.var(i).capture_direct = 1;
        watch(routine::write_row, [this] { return descriptors(l, 3); });
        watch(
            routine::row_line_count, [] { return std::string(); }, [](host::call &) { return 2; });
        host.on(routine::finish_layout, [](host::call &) { return 5; });
    }

    // Captures the three rows, checking every call each one makes.
    void capture_rows() {
        host.next_handle = 0x1000;
        note_mark(l);
        for (int r = 0; r < 3; r++) {
            number = numbers[r];
            real = reals[r];
            memcpy(text, texts[r], strlen(texts[r]) + 1);
            host.clear();
            ASSERT_EQ(image.zprls(&l.ctx, 100 + r), 0);
            uint32_t bits[2];
            memcpy(bits, &reals[r], 8);
            std::vector<std::string> want = {R"(entry_check(ctx, "zprls"))",
                                             "pool_mark(pool, &a, &b)", "pool_alloc(pool, 0xc)"};
            if (r == 0)
                want.push_back("pool_alloc(pool, 0x18)");
            want = want + std::vector<std::string>{
                              "pool_alloc(pool, 0x10)",
                              "store_int(ctx, 1, " + std::to_string(numbers[r]) + ")",
                              "store_double(ctx, 2, " + host::hex(bits[0]) + ", " +
                                  host::hex(bits[1]) + ", 0x8)",
                              "store_char(ctx, 3, text, 0x4)",
                          };
            ASSERT_EQ(trace(), want) << "row " << r;
        }
        host.clear();
    }

    // What finish, page output and release make of the three rows.
    std::vector<std::string> finish() const {
        return {R"(entry_check(ctx, "zprlse"))", "finish_prepare(ctx)", "finish_measure(ctx, 0)",
                "finish_layout(ctx, opts, 0)", R"(finish_emit(ctx, 0, "trl"))"};
    }
    std::vector<std::string> page() const {
        std::vector<std::string> out = {check_sp};
        for (int p = 1; p <= 2; p++) {
            const std::string panel = std::to_string(p);
            // Two rows of two lines pass a page of three.
            out = out + std::vector<std::string>{
                            "row_line_count(ctx, " + panel + ")",
                            "row_line_count(ctx, " + panel + ")",
                            "page_prepare(ctx, 4)",
                            "write_row(ctx, " + panel + ", 100) \"[1000/04 1001/04 1002/04]\"",
                            "write_row(ctx, " + panel + ", 101) \"[1003/04 1004/04 1005/04]\"",
                            "write_row(ctx, " + panel + ", 102) \"[1006/04 1007/04 1008/04]\""};
        }
        return out + std::vector<std::string>{"flush_output(0x707)"};
    }
    std::vector<std::string> release() const { return {check_sf, release_call()}; }

    void expect_released() {
        EXPECT_EQ(l.ctx.rows, nullptr);
        EXPECT_EQ(l.pool.blocks(), 0u);
        EXPECT_EQ(l.pool.bad_releases, 0);
        EXPECT_EQ(descriptors(l, 3), "[1006/00 1007/00 1008/00]");
    }
};

TEST_F(typical_listing, entry_by_entry) {
    capture_rows();
    EXPECT_EQ(l.ctx.row_number, 3);
    EXPECT_EQ(image.zprlse(&l.ctx, options), 5);
    EXPECT_EQ(image.zprlsp(&l.ctx), 0);
    EXPECT_EQ(image.zprlsf(&l.ctx), 0);
    EXPECT_EQ(trace(), finish() + page() + release());
    expect_released();
}

TEST_F(typical_listing, in_one_call) {
    capture_rows();
    EXPECT_EQ(image.zprlsep(&l.ctx, options), 5);
    EXPECT_EQ(trace(), std::vector<std::string>{check_sep} + finish() + page() + release());
    expect_released();
}

TEST_F(typical_listing, again_with_the_same_context) {
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        capture_rows();
        EXPECT_EQ(image.zprlsep(&l.ctx, options), 5);
        EXPECT_EQ(trace(), std::vector<std::string>{check_sep} + finish() + page() + release());
        expect_released();
        host.clear();
    }
}

} // namespace
