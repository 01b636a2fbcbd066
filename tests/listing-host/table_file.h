// A table in a file of the program's own temporary kind, for the tests that
// list from a file: tmpfile() was seen to fail under wine while other tests
// ran beside it. The file is gone once closed.
#ifndef LUMZPRLS_TESTS_LISTING_HOST_TABLE_FILE_H
#define LUMZPRLS_TESTS_LISTING_HOST_TABLE_FILE_H

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "delivery/pending_file.h"

inline FILE *scratch_file() {
    std::string error;
    FILE *f = lh::temporary_file(error);
    if (!f)
        ADD_FAILURE() << error;
    return f;
}

struct table_file {
    FILE *f;
    explicit table_file(const std::string &text) : f(scratch_file()) {
        if (!f)
            return;
        fwrite(text.data(), 1, text.size(), f);
        fflush(f);
        rewind(f);
    }
    ~table_file() {
        if (f)
            fclose(f);
    }
    table_file(const table_file &) = delete;
    table_file &operator=(const table_file &) = delete;
};

#endif
