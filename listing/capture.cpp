// zprls: capture one row. The values go to the host's store; the module keeps
// only the handles the store leaves behind, one slot per variable.
#include "../bridge/bridge.h"
#include "internal.h"

namespace {

// Host data carries no alignment promise.
typedef uint16_t unaligned_u16 __attribute__((aligned(1), may_alias));
typedef uint32_t unaligned_u32 __attribute__((aligned(1), may_alias));
typedef uint64_t unaligned_u64 __attribute__((aligned(1), may_alias));

// What capture does with a value, by type code. Unknown codes keep the
// current handle without a store call; a blank type passes the variable over.
enum store_kind : uint8_t {
    kind_keep,
    kind_skip,
    kind_int,
    kind_short,
    kind_int64,
    kind_double,
    kind_char,
    kind_text,
};

// Indexed by the type byte itself, so the dispatch needs no range check.
struct store_kind_table {
    uint8_t of[256];
};
constexpr store_kind_table make_store_kinds() {
    store_kind_table t{};
    t.of[(uint8_t)' '] = kind_skip;
    t.of[(uint8_t)'i'] = t.of[(uint8_t)'l'] = kind_int;
    t.of[(uint8_t)'s'] = kind_short;
    t.of[(uint8_t)'L'] = kind_int64;
    t.of[(uint8_t)'f'] = t.of[(uint8_t)'p'] = kind_double;
    t.of[(uint8_t)'c'] = kind_char;
    t.of[(uint8_t)'t'] = kind_text;
    return t;
}
constexpr store_kind_table store_kinds = make_store_kinds();

// Gives the new node its place in the list, creating the list on the first
// row. Returns false when the list could not be allocated.
bool link_node(listing_context *ctx, row_node *node, uint32_t mark_a, uint32_t mark_b) {
    row_list *list = ctx->rows;
    if (list) {
        list->last_node->next_node = node;
        list->last_node = node;
        return true;
    }
    list = (row_list *)pool_alloc(ctx->pool, sizeof(row_list));
    ctx->rows = list;
    if (!list)
        return false;
    list->first_node = node;
    list->last_node = node;
    if (ctx->pending_mark_a != 0) {
        list->release_mark_a = ctx->pending_mark_a;
        list->release_mark_b = ctx->pending_mark_b;
        ctx->pending_mark_a = 0;
        ctx->pending_mark_b = 0;
    } else {
        list->release_mark_a = mark_a;
        list->release_mark_b = mark_b;
    }
    return true;
}

// Out of line: the status test in the variable loop then stays a compare.
__attribute__((noinline, cold)) int32_t fail_capture(listing_context *ctx) {
    ctx->status |= status_capture_failed;
    return -1;
}

} // namespace

extern "C" int32_t zprls(listing_context *ctx, int32_t row_tag) {
    if (!entry_prologue(ctx, "zprls"))
        return -1;
    variable_descriptor *variables = ctx->variables;
    ctx->capture_cleared = 0;

    // Taken on every call, before anything is allocated, though only the
    // call that creates the list keeps it.
    uint32_t mark_a, mark_b;
    pool_mark(ctx->pool, &mark_a, &mark_b);

    row_node *node = (row_node *)pool_alloc(ctx->pool, sizeof(row_node));
    if (!node)
        return fail_capture(ctx);
    if (!link_node(ctx, node, mark_a, mark_b))
        return -1;
    row_list *list = ctx->rows;
    node->row_tag = row_tag;
    uint32_t *slots = (uint32_t *)pool_alloc(ctx->pool, ((uint32_t)ctx->row_slots + 1) * 4);
    node->value_slots = slots;
    if (!slots)
        return fail_capture(ctx);
    list->row_count = add_wrapping(list->row_count, 1);

    for (int32_t i = 1; i <= ctx->variable_count; i++) {
        variable_descriptor &d = variables[i];
        // Rare: hinting it so lets the slots, not the list, keep a register.
        if (__builtin_expect(d.deferral < 0, 0) && !list->has_deferred) {
            deferred_begin(ctx);
            list->has_deferred = 1;
        }
        const uint8_t *value;
        // Direct first: it is the common mode.
        const uint8_t access = d.access;
        if (access == access_direct) {
            if (!d.data_ref)
                continue;
            if (!d.capture_direct)
                goto status_test;
            value = (const uint8_t *)d.data_ref;
        } else if (access == access_indirect) {
            const uint8_t *base = *(const uint8_t *const *)d.data_ref;
            if (!base)
                continue;
            value = base + d.data_offset;
        } else if (access == access_unstored) {
            if (!d.data_ref)
                continue;
            goto status_test;
        } else {
            goto keep_handle;
        }
        // Doubles and 64-bit integers move as raw bits so that no payload is
        // altered; char and text data go by reference in either mode.
        switch (store_kinds.of[d.type_code]) {
        case kind_skip:
            continue;
        case kind_int:
            store_int(ctx, i, (int32_t) * (const unaligned_u32 *)value);
            break;
        case kind_short:
            store_int(ctx, i, (int16_t) * (const unaligned_u16 *)value);
            break;
        case kind_int64:
            store_int64(ctx, i, *(const unaligned_u64 *)value);
            break;
        case kind_double:
            store_double(ctx, i, *(const unaligned_u64 *)value, d.length);
            break;
        case kind_char:
            store_char(ctx, i, d.data_ref, d.length);
            break;
        case kind_text:
            store_text(ctx, i, d.data_ref, d.length);
            break;
        case kind_keep:
            break;
        default:
            __builtin_unreachable();
        }
    keep_handle:
        slots[i] = d.value_handle;
    status_test:
        if (ctx->status != 0)
            return fail_capture(ctx);
    }

    if (list->has_deferred) {
        ctx->pending_mark_a = 0;
        deferred_row_end(ctx);
    } else {
        ctx->row_number = add_wrapping(ctx->row_number, 1);
        clear_substitutions(variables, ctx->variable_count);
    }
    return 0;
}
