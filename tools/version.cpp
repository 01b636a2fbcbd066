// --version: the module's release is read from the image's information
// record, as a host finds it, so it names the image that would list.
#include "version.h"

#include <cstring>
#include <stdexcept>

#include "host/image.h"
#include "host/process.h"
#include "image/image.h"
#include "image/release.h"
#include "procedure/list_table.h"

namespace lh {

namespace {

std::string record_text(const char *field, size_t size) {
    return std::string(field, strnlen(field, size));
}

} // namespace

bool version_text(const std::string &image, std::string &out, std::string &error) {
    host::process host;
    host.recording = false;
    const std::string path = image_path(image);
    try {
        host::image loaded(host, path);
        const auto *info = reinterpret_cast<const image_information *>(loaded.record);
        out = "listing-host " LUMZPRLS_SHORT_RELEASE "\n";
        out += "module " + record_text(info->short_release, sizeof info->short_release) + " (" +
               record_text(info->full_release, sizeof info->full_release) + ") from " +
               (image.empty() ? loaded.default_path() : path) + "\n";
    } catch (const std::runtime_error &e) {
        error = std::string("cannot load the module: ") + e.what();
        return false;
    }
    return true;
}

} // namespace lh
