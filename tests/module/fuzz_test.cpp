// A bounded randomized run. LUMZPRLS_FUZZ_SEED and LUMZPRLS_FUZZ_COUNT
// change the seed and the number of listings.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz.h"
#include "module_test.h"

namespace {

// Runs a bounded series of random listings on the fixture's host and image, reusing one driver,
// and turns each error into a test failure with its replay command. The series stops after three
// failures. Seed and count come through env_or, where an unset or empty variable gives the
// fallback and base 0 also accepts hexadecimal.
uint64_t env_or(const char *name, uint64_t fallback) {
    const char *v = getenv(name);
    return v && *v ? strtoull(v, nullptr, 0) : fallback;
}

using fuzz_test = module_test;

TEST_F(fuzz_test, randomized_listings_match_the_model) {
    const uint64_t seed = env_or("LUMZPRLS_FUZZ_SEED", 20261218);
    const uint64_t count = env_or("LUMZPRLS_FUZZ_COUNT", 20000);
    model::driver d(host, image);
    size_t calls = 0, faults = 0, failures = 0, null_rows = 0;
    int leftovers = 0;
    for (uint64_t i = 0; i < count && failures < 3; i++) {
        const uint64_t s = fuzz::listing_seed(seed, i);
        const fuzz::outcome o = fuzz::run_listing(d, s);
        calls += o.calls;
        faults += o.faults;
        leftovers += o.leftovers;
        null_rows += o.null_rows;
        if (!o.error.empty()) {
            failures++;
            ADD_FAILURE() << "listing " << i << " of seed " << seed << " (listing seed " << s
                          << "), replay with: " << fuzz::replay_hint(s) << "\n"
                          << o.error;
        }
    }
    printf("fuzz: %llu listings from seed %llu, %zu host calls, %zu injected faults, %d "
           "leftover nodes, %zu passes over rows without values\n",
           (unsigned long long)count, (unsigned long long)seed, calls, faults, leftovers,
           null_rows);
    // The generator must actually reach the failure paths.
    EXPECT_GT(faults, count / 4);
    // At the default count of 20000, more than 5000 faults and more than 20 such passes are
    // needed. Below 1000 listings the division gives 0, so one pass is still required.
    EXPECT_GT(null_rows, count / 1000);
}

} // namespace
