// How a host fills in a listing's context and page before its first entry.
#include "listing.h"

namespace host {

// A listing's host-side records, set up as a host would.
listing::listing(int variables, int32_t capacity) : vars((size_t)variables + 1) {
    ctx.pool = pool.handle();
    ctx.variables = vars.data();
    ctx.variable_count = variables;
    ctx.row_slots = variables;
    ctx.page = &page;
    ctx.panel_count = 1;
    ctx.interface_version = interface_version_expected;
    ctx.output_handle = 0x0707;
    page.page_capacity = capacity;
}

} // namespace host
