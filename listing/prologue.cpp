// Helpers that several entries share.
#include "../bridge/bridge.h"
#include "entries.h"

bool entry_prologue(listing_context *ctx, const char *entry_name) {
    if (entry_check(ctx, entry_name) != 0)
        return false;
    if (ctx->interface_version != interface_version_expected)
        host_message("%s: invalid version %li not equal to %li", entry_name,
                     (long)ctx->interface_version, (long)interface_version_expected);
    return true;
}

void substitute_row(const row_node *row, variable_descriptor *variables, int32_t count) {
    const uint32_t *slots = row->value_slots;
    if (!slots)
        return;
    for (int32_t i = 1; i <= count; i++) {
        if (slots[i] != 0) {
            variables[i].access |= access_substituted;
            variables[i].value_handle = slots[i];
        }
    }
}

void clear_substitutions(variable_descriptor *variables, int32_t count) {
    for (int32_t i = 1; i <= count; i++)
        variables[i].access &= access_mode_mask;
}
