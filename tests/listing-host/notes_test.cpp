// What a listing that succeeded tells beside its pages: a table read as
// UTF-8 that holds bytes that are not gets one note naming the first, with
// the same line and column whole and in blocks, and the pages are those of
// a run that asked for no notes.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delivery/pending_file.h"
#include "procedure/command_line.h"
#include "procedure/list_table.h"
#include "reading/table_chunks.h"

namespace {

const char latin1_hint[] = " is not UTF-8; if the table is Latin-1, try --encoding latin-1";

std::string note(const char *where, const char *byte) {
    return std::string(where) + ": byte " + byte + latin1_hint;
}

struct note_case {
    const char *name;
    std::string table;
    std::function<void(lh::settings &)> set; // the options beside the defaults
    std::string want;                        // the note, or "" for none
};

void none(lh::settings &) {}

const note_case note_cases[] = {
    {"a Latin-1 letter in a row", "name,city\nAnn,Paris\nBo,Caf\xE9\n", none,
     note("line 3, column 'city'", "0xe9")},
    {"in a heading", "n\xE9,city\nAnn,Paris\n", none, note("line 1, the name of column 1", "0xe9")},
    {"the first of several", "a,b\nx,\xFF\xFE\n\xC0\xAF,y\n", none,
     note("line 2, column 'b'", "0xff")},
    {"lines inside quoted fields count", "a,b\n\"x\r\ny\",1\n\"p\rq\",2\nz,\xFF\n", none,
     note("line 6, column 'b'", "0xff")},
    {"on a later line of its own field", "a,b\n1,\"ok\nst\xE9\"\n", none,
     note("line 3, column 'b'", "0xe9")},
    {"after doubled quotes and CRLF ends", "a,b\r\n\"say \"\"hi\"\"\",x\r\n\"q\",\"\xE9\"\r\n",
     none, note("line 3, column 'b'", "0xe9")},
    {"a sequence cut short by its field's end", "a,b\ncaf\xC3,1\n", none,
     note("line 2, column 'a'", "0xc3")},
    {"an overlong slash", "a\n\xC0\xAF\n", none, note("line 2, column 'a'", "0xc0")},
    {"a surrogate", "a\n\xED\xA0\x80\n", none, note("line 2, column 'a'", "0xed")},
    {"past U+10FFFF", "a\n\xF4\x90\x80\x80\n", none, note("line 2, column 'a'", "0xf4")},
    {"after a byte order mark and a blank row",
     "\xEF\xBB\xBF"
     "a\n\nx\xE9\n",
     none, note("line 3, column 'a'", "0xe9")},
    {"under a header-less table", "1,x\n2,\xE9\n", [](lh::settings &s) { s.no_header = true; },
     note("line 2, column '2'", "0xe9")},
    {"among row names", "a,b\nr1,1,2\nr\xE9,3,4\n",
     [](lh::settings &s) { s.pad_short_rows = true; }, note("line 3, column ''", "0xe9")},
    {"a table of headings only", "ok,n\xE9\n", none, note("line 1, the name of column 2", "0xe9")},
    // Shown, it is named; the first in the table is named, shown or not.
    {"the first is in a column not shown", "a,b\n\xE9,x\ny,\xFF\n",
     [](lh::settings &s) { s.columns = "b"; }, note("line 2, column 'a'", "0xe9")},
    {"only in a column not shown", "a,b\nx,\xE9\n", [](lh::settings &s) { s.columns = "a"; }, ""},
    {"valid UTF-8 of several scripts",
     "a,b\ncaf\xC3\xA9,\xE6\xBC\xA2\xE5\xAD\x97\nsmile \xF0\x9F\x99\x82,\xC2\x9B\n", none, ""},
    {"a backslash and controls are no such byte", "a\nback\\slash \x1B[31m\n", none, ""},
    {"Latin-1 asked for", "name,city\nBo,Caf\xE9\n",
     [](lh::settings &s) { s.encoding = "latin-1"; }, ""},
    {"UTF-16 by its mark",
     std::string("\xFF\xFE"
                 "a\0\n\0\xE9\0\n\0",
                 10),
     none, ""},
};

struct outcome {
    int status;
    std::string listing, error;
    std::vector<std::string> notes;
};

// A file in the temporary folder holding `text`, gone when closed.
FILE *table_file(const std::string &text) {
    std::string error;
    FILE *f = lh::temporary_file(error);
    if (!f) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    fwrite(text.data(), 1, text.size(), f);
    fflush(f);
    rewind(f);
    return f;
}

// The listing of `table`, whole (block_rows 0) or in blocks, with notes
// asked for or not.
outcome list(const note_case &c, int block_rows, bool notes,
             const lh::listing_sink &sink = nullptr) {
    lh::settings s;
    c.set(s);
    s.block_rows = block_rows;
    outcome o;
    if (notes)
        s.notes = &o.notes;
    const lh::listing_sink keep = sink ? sink : [&o](const char *p, size_t n, std::string &) {
        o.listing.append(p, n);
        return true;
    };
    if (block_rows == 0) {
        o.status = lh::run_listing(s, c.table, keep, o.error);
    } else {
        // As the program does: a table in another encoding is listed from
        // its copy in UTF-8.
        FILE *f = table_file(c.table), *copy = nullptr;
        if (!f)
            return o;
        if (lh::needs_copy(f, true, s.encoding)) {
            copy = lh::temporary_file(o.error);
            if (!copy || !lh::copy_as_utf8(f, copy, s.encoding, o.error)) {
                ADD_FAILURE() << o.error;
                fclose(f);
                if (copy)
                    fclose(copy);
                o.status = lh::exit_bad_input;
                return o;
            }
        }
        o.status = lh::run_listing(s, copy ? copy : f, keep, o.error);
        fclose(f);
        if (copy)
            fclose(copy);
    }
    return o;
}

TEST(notes, the_first_byte_that_is_not_utf8_is_named_once) {
    for (const note_case &c : note_cases) {
        SCOPED_TRACE(c.name);
        const outcome got = list(c, 0, true);
        ASSERT_EQ(got.status, lh::exit_ok) << got.error;
        const std::vector<std::string> want =
            c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want};
        EXPECT_EQ(got.notes, want);
    }
}

TEST(notes, blocks_name_the_same_byte_and_pages_are_unchanged) {
    for (const note_case &c : note_cases) {
        SCOPED_TRACE(c.name);
        const outcome whole = list(c, 0, true), unasked = list(c, 0, false);
        ASSERT_EQ(whole.status, lh::exit_ok) << whole.error;
        EXPECT_EQ(whole.listing, unasked.listing);
        for (int rows : {1, 2}) {
            SCOPED_TRACE("blocks of " + std::to_string(rows));
            const outcome blocks = list(c, rows, true), quiet = list(c, rows, false);
            ASSERT_EQ(blocks.status, lh::exit_ok) << blocks.error;
            EXPECT_EQ(blocks.notes, whole.notes);
            EXPECT_EQ(blocks.listing, quiet.listing);
        }
    }
}

TEST(notes, a_listing_that_fails_has_none) {
    const note_case &c = note_cases[0];
    // The pages go wrong once the byte has been shown.
    auto refuse = [](const char *, size_t, std::string &why) {
        why = "cannot write the listing";
        return false;
    };
    for (int rows : {0, 1}) {
        SCOPED_TRACE("blocks of " + std::to_string(rows));
        const outcome got = list(c, rows, true, refuse);
        EXPECT_NE(got.status, lh::exit_ok);
        EXPECT_EQ(got.error, "cannot write the listing");
        EXPECT_TRUE(got.notes.empty());
    }
}

} // namespace
