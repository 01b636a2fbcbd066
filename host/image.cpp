// Loading an image the way a host does, and calling its entries.
#include "image.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "../image/image.h"
#include "process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include "pe_image.h"
#endif

namespace host {
namespace {

// What mcn_main gave must be an image record before anything it points to is
// called; the reason it is not, or null.
const char *record_fault(const uint8_t *record) {
    static const char tag[] = "LUM_Image_Information=";
    if (!record)
        return "mcn_main gave no record";
    if (memcmp(record, tag, sizeof tag - 1) != 0)
        return "its record has no image tag";
    const uint8_t *const *list;
    memcpy(&list, record + 0x54, 4);
    if (!list || !list[0])
        return "its record lists no module";
    void *init;
    memcpy(&init, list[0] + 0x18, 4);
    return init ? nullptr : "its module has no init routine";
}

} // namespace

std::string image::default_path() {
    if (const char *env = getenv("LUMZPRLS_IMAGE"))
        return env;
    char buf[4096];
#ifdef _WIN32
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    std::string self(buf, n);
    return self.substr(0, self.find_last_of("\\/") + 1) + "lumzprls.dll";
#else
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    std::string self(buf, n > 0 ? (size_t)n : 0);
    return self.substr(0, self.find_last_of('/') + 1) + "lumzprls.so";
#endif
}

image::image(process &h, const std::string &path_in, uint32_t word) : host(h) {
    std::string path = path_in.empty() ? default_path() : path_in;
#ifdef _WIN32
    // The path is UTF-8, like every file name the tools take.
    std::wstring wide(path.size() + 1, L'\0');
    wide.resize(
        (size_t)MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], (int)wide.size()));
    native = wide.empty() ? nullptr : (void *)LoadLibraryW(wide.c_str());
    if (!native) {
        // The system's reason, as dlerror gives it on the twin.
        char why[256];
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, GetLastError(), 0, why, sizeof why, nullptr);
        while (n > 0 && (why[n - 1] == '\r' || why[n - 1] == '\n' || why[n - 1] == '.'))
            n--;
        throw std::runtime_error("cannot load " + path + ": " + std::string(why, n));
    }
    mcn_main = (mcn_main_fn)(void *)GetProcAddress((HMODULE)native, "mcn_main");
#else
    // The shipped DLL, mapped the way Windows would; anything else is the twin.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".dll") == 0) {
        pe = new pe_image(path);
        native = pe->base();
        mcn_main = (mcn_main_fn)pe->symbol("mcn_main");
    } else {
        native = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!native)
            throw std::runtime_error("cannot load " + path + ": " + dlerror());
        mcn_main = (mcn_main_fn)dlsym(native, "mcn_main");
    }
#endif
    const char *fault = "it has no mcn_main";
    if (mcn_main)
        fault = record_fault(record = mcn_main(&host.handle, word));
    if (fault) {
        unload();
        throw std::runtime_error(path + " is not a lumzprls image: " + fault);
    }
    call_init();
}

void image::unload() {
#ifdef _WIN32
    FreeLibrary((HMODULE)native);
#else
    if (pe)
        delete pe;
    else
        dlclose(native);
    pe = nullptr;
#endif
    native = nullptr;
}

image::~image() {
    unload();
}

const uint8_t *image::descriptor() const {
    const uint8_t *const *list;
    memcpy(&list, record + offsetof(image_information, module_list), 4);
    return list[0];
}

int32_t image::call_init() {
    init_fn init;
    memcpy(&init, descriptor() + offsetof(module_descriptor, init), 4);
    size_t before = host.registered_vectors.size();
    init_result = init();
    if (host.registered_vectors.size() > before)
        vector = (uint32_t *)(uintptr_t)host.registered_vectors.back();
    return init_result;
}

int32_t image::close() const {
    return ((int32_t(*)())slot(0))();
}

#define LISTING_ENTRY(number, name, result, params, args)                                          \
    result image::name LISTING_PARAMETERS params const {                                           \
        return ((result(*) LISTING_PARAMETERS params)slot(number))LISTING_ARGUMENTS args;          \
    }
#include "../listing/entry_list.h"
#undef LISTING_ENTRY

} // namespace host
