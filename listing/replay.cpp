// zprlsw2: replay the deferred variables row by row, each row's stored handles
// standing in for the live values while the host sees it.
#include "../bridge/bridge.h"
#include "internal.h"

namespace {

bool is_replayed(const variable_descriptor &d) {
    return d.deferral < 0 && d.deferred_uses > 0;
}

} // namespace

extern "C" int32_t zprlsw2(listing_context *ctx) {
    if (!entry_prologue(ctx, "zprlsw2"))
        return -1;
    row_list *list = ctx->rows;
    if (!list)
        return -1;
    variable_descriptor *variables = ctx->variables;
    for (int32_t i = 1; i <= ctx->variable_count; i++)
        variables[i].replay_counter = 0;
    ctx->row_number = 0;

    for (const row_node *row = list->first_node; row; row = row->next_node) {
        // Substitutions are never cleared here: a row without a word for a
        // variable leaves it carrying the last row's handle.
        if (const uint32_t *slots = row->value_slots) {
            for (int32_t i = 1; i <= ctx->variable_count; i++) {
                variable_descriptor &d = variables[i];
                // Read once: the byte store below may alias the slots.
                const uint32_t handle = slots[i];
                if (is_replayed(d) && handle != 0) {
                    d.access |= access_substituted;
                    d.value_handle = handle;
                }
            }
        }
        ctx->pending_mark_a = 0;
        if (deferred_replay_row(ctx) != 0)
            return -1;
        ctx->row_number = add_wrapping(ctx->row_number, 1);
    }
    ctx->row_number = 0;
    deferred_replay_end(ctx);
    return 0;
}

bool has_replayed_variable(const listing_context *ctx) {
    for (int32_t i = 1; i <= ctx->variable_count; i++)
        if (is_replayed(ctx->variables[i]))
            return true;
    return false;
}
