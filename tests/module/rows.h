// Listings with captured rows, and traces of the host calls that the later
// entries make over them. Rows are captured through zprls itself; a store
// behaviour chooses each variable's handle, so a test spells out every stored
// word (0: none) and the module's own capture path fills the row list.
#ifndef LUMZPRLS_TESTS_ROWS_H
#define LUMZPRLS_TESTS_ROWS_H

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "module_test.h"

// One captured row: its tag and the word each variable's store leaves behind.
// `lost` makes the value array allocation fail, leaving a linked node
// without slots.
struct row {
    int32_t tag;
    std::vector<uint32_t> words;
    bool lost = false;
};

// "handle/access" of descriptors 1..count, read while a host call runs.
inline std::string descriptors(const host::listing &l, int count) {
    std::string s = "[";
    for (int i = 1; i <= count; i++) {
        char buf[32];
        snprintf(buf, sizeof buf, "%s%lx/%02x", i > 1 ? " " : "",
                 (unsigned long)l.vars[i].value_handle, (unsigned)l.vars[i].access);
        s += buf;
    }
    return s + "]";
}

struct rows_test : module_test {
    // Argument words shown by name in traces (the context, the pool, texts).
    std::map<uint32_t, std::string> aliases;

    void SetUp() override {
        module_test::SetUp();
        // The option code lives only during the call: keep its four bytes.
        host.on(routine::finish_emit, [](host::call &c) {
            if (const char *code = c.ptr<const char>(2))
                c.text.assign(code, 4);
            return 0;
        });
    }

    void name(host::listing &l) {
        aliases[addr(&l.ctx)] = "ctx";
        aliases[l.pool.handle()] = "pool";
    }

    // Captures `rows` through zprls, every variable an 'i' in direct mode
    // whose store leaves words[i-1] as its handle. After a lost row the host
    // clears the status byte and goes on.
    void capture(host::listing &l, const std::vector<row> &rows) {
        static const int32_t datum = 5;
        name(l);
        for (int i = 1; i <= l.ctx.variable_count; i++)
            describe(l.var(i), access_direct, 'i', &datum);
        size_t r = 0;
        host.on(routine::store_int, [&](host::call &c) {
            l.var(c.sarg(1)).value_handle = rows[r].words.at((size_t)c.sarg(1) - 1);
            return 0;
        });
        for (; r < rows.size(); r++) {
            if (rows[r].lost)
                l.pool.fail_countdown = l.ctx.rows ? 2 : 3; // node[, list], slots
            ASSERT_EQ(image.zprls(&l.ctx, rows[r].tag), rows[r].lost ? -1 : 0) << "row " << r;
            if (rows[r].lost) {
                ASSERT_NE(l.ctx.rows, nullptr);
                ASSERT_EQ(l.ctx.rows->last_node->value_slots, nullptr);
                l.ctx.status = 0;
            }
        }
        host.restore_defaults(routine::store_int);
        host.clear();
    }

    // Runs `result` (or the default result) after noting `state()` in the
    // call's text, so that the trace shows what the host saw.
    void watch(routine r, std::function<std::string()> state,
               std::function<int32_t(host::call &)> result = nullptr) {
        const int32_t fallback = r == routine::row_line_count || r == routine::finish_layout;
        host.on(r, [state, result, fallback](host::call &c) {
            c.text = state();
            return result ? result(c) : fallback;
        });
    }

    // Calls as the trace shows them: known words by name, the out-words of
    // pool_mark (on the module's stack) by role, texts by what the call kept
    // of them, no results.
    std::string render(const host::call &c) const {
        host::render_options how;
        how.names = [this](const host::call &c, size_t i) -> std::string {
            if (c.id == routine::pool_mark && i > 0)
                return i == 1 ? "&a" : "&b";
            auto it = aliases.find(c.arg(i));
            return it != aliases.end() ? it->second : "";
        };
        how.kept_as_argument = true;
        how.result = false;
        return host::render(c, how);
    }

    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        for (const host::call &c : host.log)
            out.push_back(render(c));
        return out;
    }
};

// Traces put together from pieces.
inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

#endif
