// The null host's routines. noipa keeps the compiler from inlining them into
// the baseline loops or from assuming anything about them there: a baseline
// call costs what a call from the module costs, less the bridge. They realign
// the stack, since the DLL calls them with 4-byte alignment only.
#include "null_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace bench {

// Fills the routine tables a module calls through, so that each host call does almost nothing. The
// constructor collects the routines in `fns`, which the baseline loops call directly, and copies
// the same pointers into `tables`, which the module reaches through `handle`. The pool routines
// work on the `bump_pool` whose address serves as the pool handle, and the store routines share
// this one counter, which neither a release nor a scrub resets.
uint32_t next_handle = 1;
void *registered_vector = nullptr;

namespace {

#define NULL_ROUTINE __attribute__((noipa, force_align_arg_pointer))

NULL_ROUTINE int32_t module_register(uint32_t, void *vector, uint32_t) {
    registered_vector = vector;
    return 1;
}
NULL_ROUTINE int32_t plain(listing_context *) {
    return 0;
}
NULL_ROUTINE int32_t plain_word(uint32_t) {
    return 0;
}
NULL_ROUTINE int32_t plain_ctx_int(listing_context *, int32_t) {
    return 0;
}
// Serves as `row_line_count`: at one line per row, a page capacity of 60 is first exceeded at row
// 61.
NULL_ROUTINE int32_t one_ctx_int(listing_context *, int32_t) {
    return 1;
}
NULL_ROUTINE int32_t finish_layout(listing_context *, const char *, int32_t) {
    return 1;
}
NULL_ROUTINE int32_t finish_emit(listing_context *, int32_t, const char *) {
    return 0;
}
NULL_ROUTINE int32_t entry_check(listing_context *, const char *) {
    return 0;
}
NULL_ROUTINE int32_t host_message(const char *, ...) {
    return 0;
}
NULL_ROUTINE void *pool_alloc(uint32_t handle, uint32_t size) {
    bump_pool *p = (bump_pool *)(uintptr_t)handle;
    // Sizes round up to a multiple of 4, so 13 bytes take 16 and every block starts 4-byte
    // aligned.
    const uint32_t at = p->used, n = (size + 3) & ~3u;
    // Compares with the space left rather than testing `at + n`, a sum that could wrap past 32
    // bits.
    if (n > p->capacity - at)
        return nullptr;
    p->used = at + n;
    return p->base + at;
}
// Only `b` carries the position; `a` is a constant that `pool_release` ignores.
NULL_ROUTINE int32_t pool_mark(uint32_t handle, uint32_t *a, uint32_t *b) {
    *a = 1;
    *b = ((bump_pool *)(uintptr_t)handle)->used;
    return 0;
}
NULL_ROUTINE int32_t pool_release(uint32_t handle, uint32_t, uint32_t b) {
    bump_pool *p = (bump_pool *)(uintptr_t)handle;
    // The peak must be saved before rewinding, or `scrub` would miss the released bytes. Going
    // from 400 back to 100 leaves `high` at 400, and those 300 bytes keep their contents until the
    // scrub.
    if (p->used > p->high)
        p->high = p->used;
    p->used = b;
    return 0;
}
NULL_ROUTINE int32_t write_row(listing_context *, int32_t, int32_t) {
    return 0;
}
NULL_ROUTINE int32_t store_ref(listing_context *ctx, int32_t i, const void *, uint32_t) {
    // `i` indexes the array directly; the bench numbers variables from 1 and allocates one extra
    // element.
    ctx->variables[i].value_handle = next_handle++;
    return 0;
}
NULL_ROUTINE int32_t store_double(listing_context *ctx, int32_t i, uint64_t, uint32_t) {
    ctx->variables[i].value_handle = next_handle++;
    return 0;
}
NULL_ROUTINE int32_t store_int(listing_context *ctx, int32_t i, int32_t) {
    ctx->variables[i].value_handle = next_handle++;
    return 0;
}
NULL_ROUTINE int32_t store_int64(listing_context *ctx, int32_t i, uint64_t) {
    ctx->variables[i].value_handle = next_handle++;
    return 0;
}

// A table slot the module should never reach.
void unexpected() {
    fprintf(stderr, "bench: the module called a routine the null host does not provide\n");
    abort();
}

} // namespace

void bump_pool::reserve(uint32_t bytes) {
    // Fresh anonymous pages read as zero.
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        perror("bench: mmap");
        exit(1);
    }
    base = (uint8_t *)p;
    capacity = bytes;
    used = high = 0;
}

// Clears only up to the peak, not the whole capacity. Every earlier block and mark is void
// afterwards, since allocation restarts at `base`.
void bump_pool::scrub() {
    if (used > high)
        high = used;
    memset(base, 0, high);
    used = high = 0;
}

null_host::null_host() {
    host_functions &f = fns;
    f.module_register = module_register;
    f.module_close = plain_word;
    f.flush_output = plain_word;
    f.finish_prepare = plain;
    f.finish_layout = finish_layout;
    f.finish_emit = finish_emit;
    f.finish_measure = plain_ctx_int;
    f.row_line_count = one_ctx_int;
    f.page_prepare = plain_ctx_int;
    f.entry_check = entry_check;
    f.pool_alloc = pool_alloc;
    f.pool_mark = pool_mark;
    f.pool_release = pool_release;
    f.write_row = write_row;
    f.host_message = host_message;
    f.store_char = store_ref;
    f.store_text = store_ref;
    f.store_double = store_double;
    f.store_int = store_int;
    f.store_int64 = store_int64;
    f.deferred_begin = plain;
    f.deferred_row_end = plain;
    f.deferred_finish = plain;
    f.deferred_replay_row = plain;
    f.deferred_replay_end = plain;

    // `tables` has no initializer, so every slot gets the aborting routine first; the listed
    // routines then overwrite theirs. Reversing the two steps would wipe them out.
    for (auto &table : tables)
        for (void *&slot : table)
            slot = (void *)unexpected;
#define HOST_ROUTINE(module, routine, name, result, params)                                        \
    tables[module][routine] = (void *)f.name;
#include "../bridge/host_routines.h"
#undef HOST_ROUTINE
    for (int m = 0; m < 300; m++)
        vectors[m] = tables[m];
    // `handle` and `vectors` point into this object, so it must stay at its address while a module
    // uses it.
    handle.module_vector_table = (void ***)vectors;
    handle.module_use_flags = use_flags;
}

} // namespace bench
