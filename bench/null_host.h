// A host that does the least each routine's contract allows: a bump pool
// with marks, stores that hand out the next handle, one line per row, every
// other routine a plain return. The routines are ordinary cdecl functions put
// straight into routine tables, so a host call costs the bridge and nothing
// of a recorder.
#ifndef LUMZPRLS_BENCH_NULL_HOST_H
#define LUMZPRLS_BENCH_NULL_HOST_H

#include <cstdint>

#include "../bridge/bridge.h"
#include "../listing/records.h"

namespace bench {

// Every host routine by name, with the module's own parameter types, so the
// baseline loops call exactly what the stubs reach.
struct host_functions {
#define HOST_ROUTINE(module, routine, name, result, params) result(*name) params;
#include "../bridge/host_routines.h"
#undef HOST_ROUTINE
};

// Bump pool. Blocks are never handed out twice without a scrub between, so
// the memory the module sees is always zero-filled.
struct bump_pool {
    uint8_t *base = nullptr;
    uint32_t used = 0;
    uint32_t high = 0; // highest `used` since the last scrub
    uint32_t capacity = 0;

    uint32_t handle() { return (uint32_t)(uintptr_t)this; }
    void reserve(uint32_t bytes);
    void scrub(); // zero what was handed out, outside any timed stretch
};

struct null_host {
    null_host();
    host_functions fns{};
    host_handle handle{};
    uint8_t use_flags[300] = {};
    void *vectors[300] = {};
    void *tables[300][128];
    bump_pool pool;
};

extern uint32_t next_handle;

} // namespace bench

#endif
