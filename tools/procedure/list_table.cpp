// The entry points of listing-host's listing: the procedure itself, step by
// step, is listing_procedure; here it is run with running out of memory
// made an exit status.
#include "procedure/list_table.h"

#include <new>
#include <stdexcept>

#include "procedure/listing_procedure.h"

namespace lh {

std::string image_path(const std::string &name) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos)
        return name;
    return "./" + name;
}

namespace {

int guarded_listing(const settings &s, std::string text, FILE *table, const listing_sink &out,
                    std::string &error, const std::function<void(host::process &)> &adjust) {
    try {
        listing_procedure listing(s, std::move(text), table, out, error, adjust);
        return listing.run();
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    error = "out of memory";
    return exit_module_failed;
}

} // namespace

int run_listing(const settings &s, std::string text, const listing_sink &out, std::string &error,
                const std::function<void(host::process &)> &adjust) {
    return guarded_listing(s, std::move(text), nullptr, out, error, adjust);
}

int run_listing(const settings &s, FILE *table, const listing_sink &out, std::string &error,
                const std::function<void(host::process &)> &adjust) {
    return guarded_listing(s, std::string(), table, out, error, adjust);
}

int run_listing(const settings &s, std::string text, std::string &listing, std::string &error,
                const std::function<void(host::process &)> &adjust) {
    listing.clear();
    auto keep = [&listing](const char *p, size_t n, std::string &) {
        listing.append(p, n);
        return true;
    };
    const int status = run_listing(s, std::move(text), keep, error, adjust);
    if (status != exit_ok)
        std::string().swap(listing);
    return status;
}

} // namespace lh
