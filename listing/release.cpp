// zprlsf: end a listing. The rows are not walked: they all lie after the
// release mark and go back with the pool in one step.
#include "../bridge/bridge.h"
#include "internal.h"

extern "C" int32_t zprlsf(listing_context *ctx) {
    // Only a positive refusal stops a release; it never reports failure.
    if (entry_check(ctx, "zprlsf") > 0)
        return 0;
    if (ctx->status & status_skip_release)
        return 0;
    if (ctx->variables)
        clear_substitutions(ctx->variables, ctx->variable_count);

    // A row list's own mark wins over a pending one; a zero first word is no
    // mark at all.
    if (row_list *list = ctx->rows) {
        if (list->release_mark_a != 0)
            pool_release(ctx->pool, list->release_mark_a, list->release_mark_b);
    } else if (ctx->pending_mark_a != 0) {
        pool_release(ctx->pool, ctx->pending_mark_a, ctx->pending_mark_b);
    }

    ctx->status &= (uint8_t)~status_capture_failed;
    ctx->release_cleared = 0;
    ctx->rows = nullptr;
    return 0;
}
