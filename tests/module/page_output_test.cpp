// zprlsp through slot 4: the measure and write passes per panel, what the
// host sees in the descriptors at each row, the flushes and every way out.
#include "rows.h"

namespace {

struct page_output_test : rows_test {
    // Every row-level call shows the descriptors as the host finds them.
    void watch_rows(host::listing &l, int count, int32_t lines = 1) {
        auto state = [&l, count] { return descriptors(l, count); };
        watch(routine::row_line_count, state, [lines](host::call &) { return lines; });
        watch(routine::page_prepare, state);
        watch(routine::write_row, state);
    }
};

std::vector<row> four_rows() {
    return {{100, {0x11}}, {101, {0x21}}, {102, {0x31}}, {103, {0x41}}};
}

struct measure_case {
    int32_t capacity, lines;
    int measured;
    int32_t prepared;
};

TEST_F(page_output_test, measure_pass_stops_after_the_row_that_passes_the_page) {
    const measure_case cases[] = {
        {7, 3, 3, 9},
        {12, 3, 4, 12},
        {8, 3, 3, 9},
        {11, 3, 4, 12},
        {2, 3, 1, 3},
        {-5, 3, 1, 3},
        {0, -10, 4, -40}, // signed, both ways
        {0, 0, 4, 0},
        {0x7fffffff, 3, 4, 12},
        {0x7fffffff, 0x7fffffff, 4, -4}, // the count wraps as a 32-bit word
    };
    for (const measure_case &k : cases) {
        SCOPED_TRACE("capacity " + std::to_string(k.capacity) + " lines " +
                     std::to_string(k.lines));
        host::listing l(1, k.capacity);
        capture(l, four_rows());
        watch_rows(l, 1, k.lines);
        EXPECT_EQ(image.zprlsp(&l.ctx), 0);
        std::vector<std::string> want = {R"(entry_check(ctx, "zprlsp"))"};
        for (int r = 0; r < k.measured; r++)
            want.push_back("row_line_count(ctx, 1) \"[" + std::to_string(r + 1) + "1/04]\"");
        want.push_back("page_prepare(ctx, " + std::to_string(k.prepared) + ") \"[" +
                       std::to_string(k.measured) + "1/00]\"");
        for (int r = 0; r < 4; r++) // every row is written, however far the measure went
            want.push_back("write_row(ctx, 1, " + std::to_string(100 + r) + ") \"[" +
                           std::to_string(r + 1) + "1/04]\"");
        want.push_back("flush_output(0x707)");
        EXPECT_EQ(trace(), want);
        host.clear();
    }
}

struct single_pass_case {
    int32_t capacity;
    uint8_t flag;
    int measured;
    int32_t prepared;
};

TEST_F(page_output_test, single_pass_counts_gaps_and_flushes_every_row) {
    const single_pass_case cases[] = {
        {8, 1, 3, 8}, {100, 0x80, 3, 8}, {7, 1, 3, 8}, {4, 1, 2, 5}, {1, 1, 1, 2}, {-2, 1, 1, 2},
    };
    for (const single_pass_case &k : cases) {
        SCOPED_TRACE("capacity " + std::to_string(k.capacity));
        host::listing l(1, k.capacity);
        capture(l, {{7, {0x11}}, {-8, {0x21}}, {9, {0x31}}});
        l.ctx.single_pass = k.flag;
        l.ctx.panel_count = 3; // not used in single-pass mode
        watch_rows(l, 1, 2);
        EXPECT_EQ(image.zprlsp(&l.ctx), 0);
        std::vector<std::string> want = {R"(entry_check(ctx, "zprlsp"))"};
        for (int r = 0; r < k.measured; r++)
            want.push_back("row_line_count(ctx, 0) \"[" + std::to_string(r + 1) + "1/04]\"");
        want.push_back("page_prepare(ctx, " + std::to_string(k.prepared) + ") \"[" +
                       std::to_string(k.measured) + "1/00]\"");
        want = want + std::vector<std::string>{
                          "write_row(ctx, 0, 7) \"[11/04]\"",
                          "flush_output(0x707)",
                          "write_row(ctx, 0, -8) \"[21/04]\"",
                          "flush_output(0x707)",
                          "write_row(ctx, 0, 9) \"[31/04]\"",
                          "flush_output(0x707)",
                          "flush_output(0x707)",
                      };
        EXPECT_EQ(trace(), want);
        host.clear();
    }
}

// A zero slot keeps what came before it, and panel 2 starts from what the
// write pass of panel 1 left.
TEST_F(page_output_test, descriptors_as_each_row_call_sees_them) {
    host::listing l(2, 100);
    capture(l, {{1, {0x11, 0}}, {2, {0, 0x22}}, {3, {0x31, 0}}});
    l.var(1).value_handle = 0xa1, l.var(1).access = 0x02;
    l.var(2).value_handle = 0xa2, l.var(2).access = 0x00;
    l.ctx.panel_count = 2;
    l.ctx.pending_mark_a = 5, l.ctx.pending_mark_b = 6;
    watch_rows(l, 2);
    watch(routine::flush_output, [&l] { return descriptors(l, 2); });
    EXPECT_EQ(image.zprlsp(&l.ctx), 0);
    const std::vector<std::string> panel1 = {
        "row_line_count(ctx, 1) \"[11/06 a2/00]\"", "row_line_count(ctx, 1) \"[11/02 22/04]\"",
        "row_line_count(ctx, 1) \"[31/06 22/00]\"", "page_prepare(ctx, 3) \"[31/02 22/00]\"",
        "write_row(ctx, 1, 1) \"[11/06 22/00]\"",   "write_row(ctx, 1, 2) \"[11/06 22/04]\"",
        "write_row(ctx, 1, 3) \"[31/06 22/04]\"",
    };
    const std::vector<std::string> panel2 = {
        "row_line_count(ctx, 2) \"[11/06 22/04]\"", "row_line_count(ctx, 2) \"[11/02 22/04]\"",
        "row_line_count(ctx, 2) \"[31/06 22/00]\"", "page_prepare(ctx, 3) \"[31/02 22/00]\"",
        "write_row(ctx, 2, 1) \"[11/06 22/00]\"",   "write_row(ctx, 2, 2) \"[11/06 22/04]\"",
        "write_row(ctx, 2, 3) \"[31/06 22/04]\"",
    };
    EXPECT_EQ(trace(), std::vector<std::string>{R"(entry_check(ctx, "zprlsp"))"} + panel1 + panel2 +
                           std::vector<std::string>{"flush_output(0x707) \"[31/06 22/04]\""});
    EXPECT_EQ(l.ctx.pending_mark_a, 0u);
    EXPECT_EQ(l.ctx.pending_mark_b, 6u);
}

// The page and its capacity are read at every panel; the descriptor array,
// the row list and the panel count once per call.
TEST_F(page_output_test, what_is_read_once_and_what_at_every_panel) {
    host::listing l(1, 7);
    capture(l, four_rows());
    l.ctx.panel_count = 3;
    page_record small{};
    small.page_capacity = 4;
    std::vector<variable_descriptor> other(2);
    row_list *rows = l.ctx.rows;
    watch(
        routine::row_line_count, [] { return std::string(); }, [](host::call &) { return 3; });
    host.on(routine::write_row, [&](host::call &c) {
        if (c.sarg(2) != 103)
            return 0;
        if (c.sarg(1) == 1) {
            l.page.page_capacity = 12;
            l.ctx.panel_count = 1;
            l.ctx.rows = nullptr;
            l.ctx.variables = other.data();
        } else {
            l.ctx.page = &small;
        }
        return 0;
    });
    EXPECT_EQ(image.zprlsp(&l.ctx), 0);
    std::vector<std::string> want = {R"(entry_check(ctx, "zprlsp"))"};
    const int measured[] = {3, 4, 2};
    const int prepared[] = {9, 12, 6};
    for (int p = 1; p <= 3; p++) {
        for (int r = 0; r < measured[p - 1]; r++)
            want.push_back("row_line_count(ctx, " + std::to_string(p) + ")");
        want.push_back("page_prepare(ctx, " + std::to_string(prepared[p - 1]) + ")");
        for (int r = 0; r < 4; r++)
            want.push_back("write_row(ctx, " + std::to_string(p) + ", " + std::to_string(100 + r) +
                           ")");
    }
    want.push_back("flush_output(0x707)");
    EXPECT_EQ(trace(), want);
    EXPECT_EQ(descriptors(l, 1), "[41/04]"); // still the array the call began with
    EXPECT_EQ(other[1].access, 0u);
    EXPECT_EQ(other[1].value_handle, 0u);
    l.ctx.rows = rows;
}

struct flush_case {
    const char *what;
    bool callback, single_pass;
    int switch_at; // write_row call at which the host swaps callback and none; -1: never
    std::vector<std::string> flushes;
};

TEST_F(page_output_test, flush_goes_to_the_callback_when_one_is_set) {
    const std::string file = "flush_output(0x707)", callback = "output_callback(0x5151, 0x0)";
    const flush_case cases[] = {
        {"file", false, false, -1, {file}},
        {"callback", true, false, -1, {callback}},
        {"callback, single pass", true, true, -1, {callback, callback, callback}},
        {"file, single pass", false, true, -1, {file, file, file}},
        {"callback set during row 1", false, true, 1, {file, callback, callback}},
        {"callback gone during row 0", true, true, 0, {file, file, file}},
    };
    for (const flush_case &k : cases) {
        SCOPED_TRACE(k.what);
        host::listing l(1);
        capture(l, {{1, {0x11}}, {2, {0x21}}});
        l.ctx.output_cookie = 0x5151;
        l.ctx.output_callback = k.callback ? &host::process::record_callback : nullptr;
        l.ctx.single_pass = k.single_pass;
        int n = 0;
        host.on(routine::write_row, [&](host::call &) {
            if (n++ == k.switch_at)
                l.ctx.output_callback =
                    l.ctx.output_callback ? nullptr : &host::process::record_callback;
            return 0;
        });
        EXPECT_EQ(image.zprlsp(&l.ctx), 0);
        std::vector<std::string> flushes;
        for (const host::call &c : host.log)
            if (c.id == routine::flush_output || c.id == routine::output_callback)
                flushes.push_back(render(c));
        EXPECT_EQ(flushes, k.flushes);
        // Single pass: a flush follows each row; the last one ends the call.
        if (k.single_pass) {
            const std::vector<std::string> names = host.names();
            ASSERT_EQ(names.size(), 9u);
            EXPECT_EQ(names[4], "write_row");
            EXPECT_EQ(names[6], "write_row");
        }
        host.clear();
    }
}

TEST_F(page_output_test, no_row_list_still_flushes) {
    for (bool callback : {false, true}) {
        SCOPED_TRACE(callback);
        host::listing l(1);
        name(l);
        l.ctx.interface_version = 7;
        l.ctx.pending_mark_a = 5;
        l.ctx.output_cookie = 0x5151;
        l.ctx.output_callback = callback ? &host::process::record_callback : nullptr;
        EXPECT_EQ(image.zprlsp(&l.ctx), -1);
        const std::vector<std::string> want = {
            R"(entry_check(ctx, "zprlsp"))",
            R"(host_message("zprlsp: invalid version 7 not equal to 910404"))",
            callback ? "output_callback(0x5151, 0x0)" : "flush_output(0x707)",
        };
        EXPECT_EQ(trace(), want);
        EXPECT_EQ(l.ctx.pending_mark_a, 5u);
        host.clear();
    }
}

TEST_F(page_output_test, empty_panel_range_clears_the_pending_mark_and_flushes) {
    for (int32_t panels : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(panels);
        host::listing l(1);
        capture(l, {{1, {0x11}}});
        l.ctx.panel_count = panels;
        l.ctx.pending_mark_a = 5;
        l.var(1).access = 0x02;
        EXPECT_EQ(image.zprlsp(&l.ctx), 0);
        const std::vector<std::string> want = {R"(entry_check(ctx, "zprlsp"))",
                                               "flush_output(0x707)"};
        EXPECT_EQ(trace(), want);
        EXPECT_EQ(l.ctx.pending_mark_a, 0u);
        EXPECT_EQ(descriptors(l, 1), "[11/02]");
        host.clear();
    }
}

// A list holding no row cannot come out of a capture; the host's records
// make one.
TEST_F(page_output_test, list_without_rows_prepares_empty_pages) {
    for (bool single : {false, true}) {
        SCOPED_TRACE(single);
        host::listing l(1);
        name(l);
        row_list empty{};
        l.ctx.rows = &empty;
        l.ctx.panel_count = 2;
        l.ctx.single_pass = single;
        EXPECT_EQ(image.zprlsp(&l.ctx), 0);
        const std::vector<std::string> want =
            single
                ? std::vector<std::string>{R"(entry_check(ctx, "zprlsp"))", "page_prepare(ctx, -1)",
                                           "flush_output(0x707)"}
                : std::vector<std::string>{R"(entry_check(ctx, "zprlsp"))", "page_prepare(ctx, 0)",
                                           "page_prepare(ctx, 0)", "flush_output(0x707)"};
        EXPECT_EQ(trace(), want);
        host.clear();
    }
}

struct exit_case {
    const char *what;
    int32_t check;
    uint8_t status_on_entry;
    size_t at;      // index of the call at which the host acts
    uint8_t status; // the bit the host sets there
    int32_t answer; // what it answers there (write_row only)
    size_t calls;   // how much of the whole sequence is made before the flush
    int32_t result;
    const char *left; // the descriptor afterwards
};

TEST_F(page_output_test, every_way_out) {
    // Two panels of three rows, all of them measured.
    std::vector<std::string> all = {R"(entry_check(ctx, "zprlsp"))"};
    for (int p = 1; p <= 2; p++) {
        for (int r = 0; r < 3; r++)
            all.push_back("row_line_count(ctx, " + std::to_string(p) + ")");
        all.push_back("page_prepare(ctx, 3)");
        for (int r = 0; r < 3; r++)
            all.push_back("write_row(ctx, " + std::to_string(p) + ", " + std::to_string(r + 1) +
                          ")");
    }
    const size_t never = 99;
    const exit_case cases[] = {
        {"refused", 1, 0, never, 0, 0, 1, -1, "[a1/00]"},
        {"refused negative", -1, 0, never, 0, 0, 1, -1, "[a1/00]"},
        {"status on entry", 0, 0x04, never, 0, 0, 2, -1, "[11/00]"},
        {"status after panel 1 row 3", 0, 0, 3, 0x02, 0, 4, -1, "[31/00]"},
        {"status after panel 2 row 1", 0, 0, 8, 0x40, 0, 9, -1, "[11/00]"},
        {"status from page_prepare 1", 0, 0, 4, 0x02, 0, 9, -1, "[11/00]"},
        {"status from page_prepare 2", 0, 0, 11, 0x02, 0, 15, 0, "[31/04]"},
        {"status from a written row", 0, 0, 12, 0x02, 0, 15, 0, "[31/04]"},
        {"write_row refuses row 2", 0, 0, 6, 0, 1, 7, -1, "[21/04]"},
        {"write_row refuses the last row", 0, 0, 14, 0, -1, 15, -1, "[31/04]"},
    };
    for (const exit_case &k : cases) {
        SCOPED_TRACE(k.what);
        host.restore_defaults();
        host::listing l(1, 100);
        capture(l, {{1, {0x11}}, {2, {0x21}}, {3, {0x31}}});
        l.ctx.panel_count = 2;
        l.ctx.status = k.status_on_entry;
        l.ctx.pending_mark_a = 5;
        l.var(1).value_handle = 0xa1, l.var(1).access = 0;
        host.on(routine::entry_check, [&](host::call &) { return k.check; });
        for (routine r : {routine::row_line_count, routine::page_prepare, routine::write_row})
            host.on(r, [&, r](host::call &) {
                const bool here = host.log.size() == k.at;
                if (here)
                    l.ctx.status |= k.status;
                if (r == routine::row_line_count)
                    return 1;
                return here ? k.answer : 0;
            });
        EXPECT_EQ(image.zprlsp(&l.ctx), k.result);
        std::vector<std::string> want(all.begin(), all.begin() + k.calls);
        if (k.check == 0)
            want.push_back("flush_output(0x707)");
        EXPECT_EQ(trace(), want);
        EXPECT_EQ(descriptors(l, 1), k.left);
        EXPECT_EQ(l.ctx.pending_mark_a, k.check == 0 ? 0u : 5u);
        // The status byte is the host's here: page output only reads it.
        EXPECT_EQ(l.ctx.status, k.status_on_entry | (k.at < k.calls ? k.status : 0));
        host.clear();
    }
}

// Nothing is substituted for a row that lost its value array; the status
// byte that its capture set ends the call at the first measured row.
TEST_F(page_output_test, row_without_value_array_substitutes_nothing) {
    for (uint8_t status : {0, 0x04}) {
        SCOPED_TRACE((int)status);
        host::listing l(1, 100);
        capture(l, {{1, {0x11}}, {2, {}, true}, {3, {0x31}}});
        l.ctx.status = status;
        watch_rows(l, 1);
        EXPECT_EQ(image.zprlsp(&l.ctx), status ? -1 : 0);
        const std::vector<std::string> want =
            status ? std::vector<std::string>{R"(entry_check(ctx, "zprlsp"))",
                                              "row_line_count(ctx, 1) \"[11/04]\"",
                                              "flush_output(0x707)"}
                   : std::vector<std::string>{R"(entry_check(ctx, "zprlsp"))",
                                              "row_line_count(ctx, 1) \"[11/04]\"",
                                              "row_line_count(ctx, 1) \"[11/00]\"",
                                              "row_line_count(ctx, 1) \"[31/04]\"",
                                              "page_prepare(ctx, 3) \"[31/00]\"",
                                              "write_row(ctx, 1, 1) \"[11/04]\"",
                                              "write_row(ctx, 1, 2) \"[11/04]\"",
                                              "write_row(ctx, 1, 3) \"[31/04]\"",
                                              "flush_output(0x707)"};
        EXPECT_EQ(trace(), want);
        host.clear();
    }
}

} // namespace
