// One listing's records as a host keeps them. Its context points into the
// listing itself (descriptors, page, pool), so a listing is never copied or moved.
#ifndef LUMZPRLS_HOST_LISTING_H
#define LUMZPRLS_HOST_LISTING_H

#include <cstdint>
#include <vector>

#include "../listing/records.h"
#include "pool.h"

namespace host {

// A listing's host-side records: context, descriptors 0..n, page and pool.
struct listing {
    explicit listing(int variables, int32_t capacity = 60);
    listing_context ctx{};
    std::vector<variable_descriptor> vars;
    page_record page{};
    host::pool pool;
    variable_descriptor &var(int i) { return vars.at(i); }
};

} // namespace host

#endif
