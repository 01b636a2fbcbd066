// What the host finds in the image: mcn_main, the record it returns, the
// module descriptor, and the registration of the entry vector. The image
// stays under 8 KiB (the DLL file test checks it): the module is a thin layer
// of calls, and any growth past that means a runtime, unwind data or imports
// crept in.
#include "image.h"
#include "../bridge/bridge.h"
#include "../listing/entries.h"
#include "release.h"

#ifndef LUMZPRLS_SHORT_RELEASE
#error "the build defines the release texts"
#endif

extern "C" {
uint32_t registration_word;

// The host owns the leading words, so the vector stays writable.
entry_vector_record entry_vector = {
    {0, 0, 0, 0},
    {
        (void *)close_entry,
#define LISTING_ENTRY(slot, name, result, params, args) (void *)name,
#include "../listing/entry_list.h"
#undef LISTING_ENTRY
    },
};
}

// The initializer above fills the slots in the list's order: the list must
// number them 1, 2, ... in that order.
constexpr bool slots_in_list_order() {
    int expected = 1;
#define LISTING_ENTRY(slot, name, result, params, args)                                            \
    if (slot != expected++)                                                                        \
        return false;
#include "../listing/entry_list.h"
#undef LISTING_ENTRY
    return true;
}
static_assert(slots_in_list_order(), "entry_list.h numbers its slots in order from 1");

namespace {

const char legal_notice[] = LUMZPRLS_LEGAL_NOTICE;

// The words around the name and init are the host's: it expects these exact
// values of this module, and the module never reads them.
const module_descriptor descriptor = {
    0, 0xFFFF, 1024, 1024, "lumzprls", module_init, 4, 9683, 4311168, 15,
};

const module_descriptor *const module_list[] = {&descriptor, nullptr};

// The data block must sit directly ahead of the record, so both live in one
// object.
struct image_block {
    image_data_block data;
    image_information info;
};
static_assert(sizeof(image_block) == 128, "no padding between block and record");

const image_block block = {
    {image_stack_probe, 0x0000FFFF, 0x1372, 0x1B72, 0x1772, {}},
    {"LUM_Image_Information=", 0xB0BDEBED, 8, LUMZPRLS_SHORT_RELEASE, LUMZPRLS_FULL_RELEASE,
     __DATE__, module_list, legal_notice, "001"},
};

} // namespace

extern "C" const image_information *mcn_main(void *handle, uint32_t word) {
    stored_host_handle = (host_handle *)handle;
    registration_word = word;
    return &block.info;
}

extern "C" int32_t module_init() {
    return module_register(module_code, &entry_vector, registration_word);
}

// The host may push arguments; cdecl lets us ignore them.
extern "C" int32_t close_entry() {
    return module_close(module_code);
}

#ifdef _WIN32
extern "C" int __stdcall DllMain(void *, uint32_t, void *) {
    return 1;
}
#endif
