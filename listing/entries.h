// The six listing entries, as the host reaches them through the entry vector,
// declared from the one list of them. Each is a cdecl function.
#ifndef LUMZPRLS_LISTING_ENTRIES_H
#define LUMZPRLS_LISTING_ENTRIES_H

#include "records.h"

// An entry's parameter list or argument list with the context put first.
#define LISTING_PARAMETERS(...) (listing_context * ctx __VA_OPT__(, ) __VA_ARGS__)
#define LISTING_ARGUMENTS(...) (ctx __VA_OPT__(, ) __VA_ARGS__)

extern "C" {
#define LISTING_ENTRY(slot, name, result, params, args) result name LISTING_PARAMETERS params;
#include "entry_list.h"
#undef LISTING_ENTRY
}

enum : int {
    listing_entry_count = 0
#define LISTING_ENTRY(slot, name, result, params, args) +1
#include "entry_list.h"
#undef LISTING_ENTRY
};

#endif
