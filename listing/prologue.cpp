// The entry prologue that every entry but release shares.
#include "../bridge/bridge.h"
#include "internal.h"

bool entry_prologue(listing_context *ctx, const char *entry_name) {
    if (entry_check(ctx, entry_name) != 0)
        return false;
    if (ctx->interface_version != interface_version_expected)
        host_message("%s: invalid version %li not equal to %li", entry_name,
                     (long)ctx->interface_version, (long)interface_version_expected);
    return true;
}
