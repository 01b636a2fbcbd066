// A table in a file of the program's own temporary kind, for the tests that
// list from a file: tmpfile() was seen to fail under wine while other tests
// ran beside it. The file is gone once closed.
#ifndef LUMZPRLS_TESTS_LISTING_HOST_TABLE_FILE_H
#define LUMZPRLS_TESTS_LISTING_HOST_TABLE_FILE_H

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "delivery/pending_file.h"
#include "procedure/command_line.h"
#include "procedure/list_table.h"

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

// A listing of `table` as the program makes one: in blocks from a file of
// it, else from its text; an exit status.
inline int list_text(const lh::settings &s, const std::string &table, std::string &listing,
                     std::string &error) {
    if (s.block_rows <= 0)
        return lh::run_listing(s, table, listing, error);
    const table_file t(table);
    auto keep = [&listing](const char *p, size_t n, std::string &) {
        listing.append(p, n);
        return true;
    };
    return lh::run_listing(s, t.f, keep, error);
}

#endif
