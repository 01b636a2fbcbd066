// Randomized listings: a seed fixes the context, the descriptors, the host's
// behaviour and the sequence of entries; the model checks every call.
#ifndef LUMZPRLS_TESTS_FUZZ_H
#define LUMZPRLS_TESTS_FUZZ_H

#include <cstdint>
#include <string>

#include "model.h"

namespace fuzz {

struct outcome {
    std::string error; // empty when the listing was clean
    size_t calls = 0;  // host calls, the fresh listing's not counted
    size_t faults = 0; // host answers changed from the usual ones
    size_t entries = 0;
    int leftovers = 0;
    size_t null_rows = 0; // passes over rows left without a value array
};

// The seed of listing `index` of a run started with `seed`.
uint64_t listing_seed(uint64_t seed, uint64_t index);

outcome run_listing(model::driver &d, uint64_t listing_seed);

// How to replay one listing by hand.
std::string replay_hint(uint64_t listing_seed);

} // namespace fuzz

#endif
