// zprlsp: write every row for every panel, measuring each panel's rows
// against the page first; zprlsep: finish, print and release in one call.
#include "../bridge/bridge.h"
#include "internal.h"

namespace {

void output_flush(listing_context *ctx) {
    if (ctx->output_callback)
        ctx->output_callback(ctx->output_cookie, 0);
    else
        flush_output(ctx->output_handle);
}

// Returns false when a measured row left the status byte set.
bool measure_panel(listing_context *ctx, variable_descriptor *variables, const row_list *list,
                   int32_t panel) {
    const int32_t capacity = ctx->page->page_capacity;
    int32_t lines = ctx->single_pass ? -1 : 0;
    for (const row_node *row = list->first_node; row; row = row->next_node) {
        substitute_row(row, variables, ctx->variable_count);
        lines = add_wrapping(lines, row_line_count(ctx, panel));
        if (ctx->single_pass)
            lines = add_wrapping(lines, 1);
        clear_substitutions(variables, ctx->variable_count);
        if (ctx->status != 0)
            return false;
        // The row that passes the capacity still counts; the rest are not
        // measured at all.
        if (lines > capacity)
            break;
    }
    page_prepare(ctx, lines);
    return true;
}

// Returns false when the host refused a row.
bool write_panel(listing_context *ctx, variable_descriptor *variables, const row_list *list,
                 int32_t panel) {
    for (const row_node *row = list->first_node; row; row = row->next_node) {
        substitute_row(row, variables, ctx->variable_count);
        if (write_row(ctx, panel, row->row_tag) != 0)
            return false;
        if (ctx->single_pass)
            output_flush(ctx);
    }
    return true;
}

int32_t write_panels(listing_context *ctx) {
    variable_descriptor *variables = ctx->variables;
    const row_list *list = ctx->rows;
    const int32_t panel_count = ctx->panel_count;
    if (!list)
        return -1;
    ctx->pending_mark_a = 0;
    int32_t first = 1, last = panel_count;
    if (ctx->single_pass)
        first = last = 0;
    if (first > last)
        return 0;
    for (int32_t panel = first;; panel++) {
        if (!measure_panel(ctx, variables, list, panel))
            return -1;
        if (!write_panel(ctx, variables, list, panel))
            return -1;
        if (panel == last) // never step past the largest panel number
            return 0;
    }
}

} // namespace

extern "C" int32_t zprlsp(listing_context *ctx) {
    if (!entry_prologue(ctx, "zprlsp"))
        return -1;
    const int32_t result = write_panels(ctx);
    output_flush(ctx);
    return result;
}

extern "C" int32_t zprlsep(listing_context *ctx, const char *options) {
    if (!entry_prologue(ctx, "zprlsep"))
        return -1;
    int32_t result = zprlse(ctx, options);
    zprlsp(ctx);
    if (ctx->status != 0)
        result = -1;
    zprlsf(ctx);
    return result;
}
