// Small helpers for the capture and release tests: snapshots of a listing's
// host records, walks over the module's rows and pool marks.
#ifndef LUMZPRLS_TESTS_LISTING_CASES_H
#define LUMZPRLS_TESTS_LISTING_CASES_H

#include <cstring>
#include <vector>

#include "fixture.h"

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
