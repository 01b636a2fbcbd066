// Declarations of the host routine stubs: the module calls each like an
// ordinary cdecl function. The stubs keep no state; every call reads the
// stored handle and the host's tables afresh.
#ifndef LUMZPRLS_BRIDGE_H
#define LUMZPRLS_BRIDGE_H

#include <stdint.h>

struct listing_context;

// The first two words of the host's handle are all the bridge reads.
struct host_handle {
    void ***module_vector_table; // [module] -> routine table [routine] -> code
    uint8_t *module_use_flags;   // [module], set to 1 on every call
};

#pragma GCC visibility push(hidden)
extern "C" {
extern host_handle *stored_host_handle;

#define HOST_ROUTINE(module, routine, name, result, params) result name params;
#include "host_routines.h"
#undef HOST_ROUTINE
}
#pragma GCC visibility pop

#endif
