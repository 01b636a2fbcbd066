// What the entries share inside the module: the prologue, wrapping
// arithmetic and the per-row substitution helpers. Never seen by the host.
#ifndef LUMZPRLS_LISTING_INTERNAL_H
#define LUMZPRLS_LISTING_INTERNAL_H

#include "entries.h"

// The host's counters are 32-bit words that wrap like the machine's
// registers; C++ leaves signed overflow undefined, so add as unsigned.
inline int32_t add_wrapping(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

// Entry check and version report shared by every entry but release.
// Returns false when the host refused the call.
bool entry_prologue(listing_context *ctx, const char *entry_name);

// Put a row's stored handles into the descriptors they belong to. A node
// left without a value array substitutes nothing. Inline, with the clearing
// below: both run once per row and variable in the hottest loops.
inline void substitute_row(const row_node *row, variable_descriptor *variables, int32_t count) {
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

// True when some variable is deferred and used, so that finish must replay.
bool has_replayed_variable(const listing_context *ctx);

// End every substitution: keep only the access mode bits.
inline void clear_substitutions(variable_descriptor *variables, int32_t count) {
    for (int32_t i = 1; i <= count; i++)
        variables[i].access &= access_mode_mask;
}

#endif
