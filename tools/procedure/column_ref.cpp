// Column references: names first looked up in full, numbers read apart, and
// the two readings compared.
#include "procedure/column_ref.h"

#include <charconv>
#include <cstdint>

namespace lh {
namespace {

// The position a reference of digits only names (from 1), or 0.
size_t position(const std::string &ref, size_t count) {
    if (ref.empty() || ref.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    uint64_t n = 0;
    auto r = std::from_chars(ref.data(), ref.data() + ref.size(), n);
    return r.ec == std::errc() && n >= 1 && n <= count ? (size_t)n : 0;
}

} // namespace

int resolve_column(const std::vector<column> &cols, const std::string &ref, std::string &error) {
    std::vector<size_t> named;
    for (size_t j = 0; j < cols.size(); j++)
        if (cols[j].name == ref)
            named.push_back(j);
    const size_t at = position(ref, cols.size());
    if (named.size() > 1) {
        error = quoted_name(ref) + " is ambiguous: columns " + std::to_string(named[0] + 1) +
                " and " + std::to_string(named[1] + 1) + " are both named so";
        return -1;
    }
    if (named.size() == 1 && at != 0 && named[0] + 1 != at) {
        error = quoted_name(ref) + " is ambiguous: the name of column " +
                std::to_string(named[0] + 1) + " and the number of column " + std::to_string(at) +
                " (" + quoted_name(cols[at - 1].name) + ")";
        return -1;
    }
    if (named.size() == 1)
        return (int)named[0];
    if (at != 0)
        return (int)at - 1;
    error = "no column " + quoted_name(ref);
    return -1;
}

} // namespace lh
