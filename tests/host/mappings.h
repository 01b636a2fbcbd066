// The kernel's map of this process, for tests that check what protections
// the loader gave an image's pages.
#ifndef LUMZPRLS_TESTS_HOST_MAPPINGS_H
#define LUMZPRLS_TESTS_HOST_MAPPINGS_H

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct mapping {
    uintptr_t lo, hi;
    std::string perms; // "rwxp" as the kernel writes it
};

// Every mapping that overlaps [base, base + size).
inline std::vector<mapping> mappings_over(const uint8_t *base, uint32_t size) {
    std::ifstream maps("/proc/self/maps");
    std::vector<mapping> out;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        mapping m;
        char dash;
        in >> std::hex >> m.lo >> dash >> m.hi >> m.perms;
        if (m.lo < (uintptr_t)base + size && m.hi > (uintptr_t)base && m.perms.size() >= 3)
            out.push_back(m);
    }
    return out;
}

#endif
