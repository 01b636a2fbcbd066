#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    // A crash under wine must not swallow buffered output.
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
