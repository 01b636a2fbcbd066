// Smoke test of the whole cycle until the per-entry suites land.
#include "fixture.h"

namespace {

using listing_test = module_test;

TEST_F(listing_test, three_rows_round_trip) {
    host::listing l(2);
    int32_t values[2] = {7, 8};
    for (int i = 1; i <= 2; i++) {
        l.var(i).type_code = 'i';
        l.var(i).data_ref = &values[i - 1];
        l.var(i).capture_direct = 1;
    }
    for (int r = 0; r < 3; r++)
        EXPECT_EQ(image.zprls(&l.ctx, r), 0);
    EXPECT_EQ(image.zprlse(&l.ctx, "rl"), 1);
    EXPECT_EQ(image.zprlsp(&l.ctx), 0);
    EXPECT_EQ(image.zprlsf(&l.ctx), 0);
    EXPECT_EQ(l.pool.blocks(), 0u);
    EXPECT_EQ(host.calls(routine::write_row).size(), 3u);
}

} // namespace
