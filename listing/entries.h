// The six listing entries, as the host reaches them through the entry vector.
// Each is a cdecl function with a signed 32-bit result.
#ifndef LUMZPRLS_LISTING_ENTRIES_H
#define LUMZPRLS_LISTING_ENTRIES_H

#include "records.h"

extern "C" {
int32_t zprls(listing_context *ctx, int32_t row_tag);
int32_t zprlsw2(listing_context *ctx);
int32_t zprlse(listing_context *ctx, const char *options);
int32_t zprlsp(listing_context *ctx);
int32_t zprlsf(listing_context *ctx);
int32_t zprlsep(listing_context *ctx, const char *options);
int32_t find_char(const char *text, int32_t count, uint32_t character);
}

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
