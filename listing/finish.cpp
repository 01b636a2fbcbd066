// zprlse: let the host finish the layout, a second time with the deferred
// values in place when any variable is replayed, then hand over the option
// code.
#include "../bridge/bridge.h"
#include "find_char.h"
#include "internal.h"

namespace {

int32_t layout(listing_context *ctx, const char *options) {
    finish_prepare(ctx);
    finish_measure(ctx, 0);
    return finish_layout(ctx, options, 0);
}

int32_t text_length(const char *text) {
    int32_t n = 0;
    if (text)
        while (text[n] != 0)
            n++;
    return n;
}

} // namespace

extern "C" int32_t zprlse(listing_context *ctx, const char *options) {
    if (!entry_prologue(ctx, "zprlse"))
        return -1;
    row_list *list = ctx->rows;
    if (!list)
        return -1;
    if (list->has_deferred && deferred_finish(ctx) != 0)
        return -1;
    int32_t result = layout(ctx, options);
    if (result <= 0)
        return -1;
    if (has_replayed_variable(ctx)) {
        if (zprlsw2(ctx) != 0)
            return -1;
        result = layout(ctx, options);
        if (result <= 0)
            return -1;
    }

    const int32_t length = text_length(options);
    char code[4];
    code[0] = 't';
    code[1] = find_char(options, length, 'r') >= 0 ? 'r' : ' ';
    code[2] = find_char(options, length, 'l') >= 0 ? 'l' : ' ';
    code[3] = 0;
    finish_emit(ctx, 0, code);

    if (ctx->status != 0)
        return -1;
    return result;
}
