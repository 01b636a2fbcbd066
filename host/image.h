// The module image, loaded and started the way a host does it, with its
// listing entries. It calls back into the process it was loaded for, which
// must outlive it.
#ifndef LUMZPRLS_HOST_IMAGE_H
#define LUMZPRLS_HOST_IMAGE_H

#include <cstdint>
#include <string>

#include "../listing/entries.h"

struct host_handle; // what mcn_main is given, from the bridge

namespace host {

class pe_image;
class process;

// The loaded image, reached the way a host reaches it.
class image {
  public:
    // Loads the image (by default the one beside the running program, or the
    // path in LUMZPRLS_IMAGE), calls mcn_main and module_init.
    explicit image(process &host, const std::string &path = "", uint32_t word = 0x5157);
    ~image();
    image(const image &) = delete;
    image &operator=(const image &) = delete;

    static std::string default_path();

    using mcn_main_fn = const uint8_t *(*)(host_handle *, uint32_t);
    using init_fn = int32_t (*)();
    mcn_main_fn mcn_main = nullptr;
    const uint8_t *record = nullptr; // the image information record
    int32_t init_result = 0;
    uint32_t *vector = nullptr; // the registered entry vector, 11 words

    int32_t call_init();
    void *slot(int n) const { return (void *)(uintptr_t)vector[4 + n]; }
    const uint8_t *descriptor() const;

#define LISTING_ENTRY(slot, name, result, params, args) result name LISTING_PARAMETERS params const;
#include "../listing/entry_list.h"
#undef LISTING_ENTRY
    int32_t close(void) const;

    void *native = nullptr; // the platform's module handle (the base, for a mapped DLL)
    pe_image *pe = nullptr; // a DLL mapped by the stand-in's own loader
    process &host;

  private:
    void unload();
};

} // namespace host

#endif
