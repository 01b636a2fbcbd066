// A table in blocks reads exactly the records, line numbers and refusals of
// the whole table, wherever a chunk's edge falls: beside a bare CR, a blank
// line, a quoted line break, a short row or a NUL, a skipped or comment
// line, an escape or spaces trimmed away. Tables of cases, then generated
// tables, in every dialect, cut at every edge by small blocks and small
// chunks.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delivery/pending_file.h"
#include "procedure/command_line.h"
#include "procedure/list_table.h"
#include "reading/encoding.h"
#include "reading/table_chunks.h"
#include "survey/chunked_rows.h"
#include "survey/survey.h"
#include "table_file.h"

namespace {

struct outcome {
    int status = 0;
    std::string text; // the listing's rows, or the error
};

// The rows of a listing without its page furniture: each page's title, the
// blank line and the heading line under it, and the blank line between two
// pages. Every page's heading must be the first one's.
std::string rows_of(const std::string &listing, std::string &heading) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < listing.size();) {
        const size_t end = listing.find('\n', at);
        lines.push_back(listing.substr(at, end - at));
        at = end == std::string::npos ? listing.size() : end + 1;
    }
    auto title = [](const std::string &l) {
        return l.rfind("(stdin): page ", 0) == 0 && l.find(", panel 1 of 1") != l.npos;
    };
    std::string rows;
    heading.clear();
    for (size_t i = 0; i < lines.size();) {
        if (!title(lines[i]) || i + 2 >= lines.size() || !lines[i + 1].empty())
            return "not a page at line " + std::to_string(i + 1) + ":\n" + listing;
        if (heading.empty())
            heading = lines[i + 2];
        else if (lines[i + 2] != heading)
            return "another heading at line " + std::to_string(i + 3) + ":\n" + listing;
        size_t end = i + 3;
        while (end < lines.size() && !title(lines[end]))
            end++;
        const size_t last = end < lines.size() ? end - 1 : end; // the blank line between pages
        if (end < lines.size() && !lines[last].empty())
            return "no blank line before line " + std::to_string(end + 1) + ":\n" + listing;
        for (size_t k = i + 3; k < last; k++)
            rows += lines[k] + "\n";
        i = end;
    }
    return rows;
}

outcome whole_listing(const lh::settings &s, const std::string &table) {
    outcome o;
    std::string listing, heading;
    o.status = lh::run_listing(s, table, listing, o.text);
    if (o.status == lh::exit_ok)
        o.text = rows_of(listing, heading) + "heading: " + heading;
    return o;
}

// As the program lists a table in blocks: copied as UTF-8 first where it
// is not UTF-8 as it stands.
outcome block_listing(const lh::settings &s, const std::string &table) {
    outcome o;
    table_file in(table);
    FILE *f = in.f;
    std::unique_ptr<FILE, decltype(&fclose)> copy(nullptr, &fclose);
    if (lh::needs_copy(f, true, s.encoding)) {
        copy.reset(scratch_file());
        if (!lh::copy_as_utf8(f, copy.get(), s.encoding, o.text)) {
            o.status = lh::exit_bad_input;
            return o;
        }
        f = copy.get();
    }
    std::string listing, heading;
    auto keep = [&listing](const char *p, size_t n, std::string &) {
        listing.append(p, n);
        return true;
    };
    o.status = lh::run_listing(s, f, keep, o.text);
    if (o.status == lh::exit_ok)
        o.text = rows_of(listing, heading) + "heading: " + heading;
    return o;
}

void expect_same(const lh::settings &s, const std::string &table, const std::string &what) {
    const outcome whole = whole_listing(s, table);
    for (long n : {1L, 2L, 3L}) {
        lh::settings b = s;
        b.block_rows = n;
        const outcome blocks = block_listing(b, table);
        EXPECT_EQ(blocks.status, whole.status) << what << " in blocks of " << n;
        EXPECT_EQ(blocks.text, whole.text) << what << " in blocks of " << n;
    }
}

std::string visible_table(const std::string &t) {
    std::string v;
    for (unsigned char c : t) {
        if (c == '\n')
            v += "\\n";
        else if (c == '\r')
            v += "\\r";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            v += hex;
        } else
            v += (char)c;
    }
    return v;
}

struct edge_case {
    const char *name;
    std::string table;
    bool pad;
    const char *whole; // what the whole listing gives: its rows, or its refusal
    void (*dialect)(lh::settings &) = nullptr;
};

void skip2(lh::settings &s) {
    s.skip_lines = 2;
}
void comments(lh::settings &s) {
    s.comment = '#';
}
void backslashes(lh::settings &s) {
    s.escape = '\\';
}
void trim(lh::settings &s) {
    s.trim = true;
}

const edge_case edge_cases[] = {
    {"a bare CR before a blank LF line", "a\r1\r2\n\n3\n", false,
     "           1\n           2\n           -\n           3\ntotal, N = 4\n"},
    {"the same before a short row", "a,b\r1,2\r3,4\n\n5,6\n", false,
     "line 4: 1 field, but the header has 2"},
    {"a NUL after a blank LF line", std::string("a\r1\r2\n\n\0\n", 10), false,
     "line 5, column 1: a NUL byte, which no text holds"},
    {"a blank first row, a blank last line", "a\n\n1\n\n", false,
     "           -\n           1\ntotal, N = 2\n"},
    {"a blank header, a blank row, a blank last line", "\n\n2\n\n", false,
     "           -\n           2\ntotal, N = 2\n"},
    {"CRLF split by the edge, then a blank CR line", "a\r\n1\r\n\r2\r", false,
     "           1\n           -\n           2\ntotal, N = 3\n"},
    {"a short first row under pad, then a bare CR", "a,b\r1\r\n2,3\n", true,
     "           1  -\n           2  3\ntotal, N = 2\n"},
    {"a quoted CR at the end of the first row", "a\r\"1\r\"\r\n2\n", false,
     "1\n\n2\ntotal, N = 2\n"},
    {"a byte order mark's bytes opening a later row", "a\n1\n\xEF\xBB\xBFx\n", false,
     "1\n\xEF\xBB\xBFx\ntotal, N = 2\n"},
    {"skipped lines with a quote, a mark before them",
     "\xEF\xBB\xBFtitle \"x\r\nnote\ra\n1\n2\n3\n", false,
     "           1\n           2\n           3\ntotal, N = 3\n", skip2},
    {"a row past skipped lines is refused on its own line", "t\nu\na,b\n1,2\n3,4\n5\n", false,
     "line 6: 1 field, but the header has 2", skip2},
    {"comment lines at every edge", "#h\na\n#x\n1\n#y\n#z\n2\n#end\n", false,
     "           1\n           2\ntotal, N = 2\n", comments},
    {"a blank line, then only comment lines", "a\n1\n\n#c\n#d", false,
     "           1\ntotal, N = 1\n", comments},
    {"a blank line, a comment line, a row", "a\n1\n\n#c\n2\n", false,
     "           1\n           -\n           2\ntotal, N = 3\n", comments},
    {"escaped line ends of each kind", "a,b\n1,x\\\ny\n2,\"p\\\r\nq\"\r3,z\\\r\n", false,
     "           1  x\n              y\n           2  p\n              q\n           3  z\n\n"
     "total, N = 3\n",
     backslashes},
    {"a row past escaped line ends is refused on its own line", "a,b\n1,x\\\ny\n2,\"\\\r\"\n3\n",
     false, "line 6: 1 field, but the header has 2", backslashes},
    {"an escape at the end of the table", "a\n1\n2\\", false,
     "line 3, column 2: an escape at the end of the table", backslashes},
    {"spaces before a quoted line break", "a,b\n1,  \"x\ny\"  \n2 , 3\n", false,
     "           1  x\n              y\n           2  3\ntotal, N = 2\n", trim},
    {"text after a closing quote in a later row", "a,b\n1,2\n3, \"x\" y\n", false,
     "line 3, column 8: text after a closing quote", trim},
    {"blank lines under pad are no rows", "a,b\n1,2\n\n\r\n3\n\r\r\n", true,
     "           1  2\n           3  -\ntotal, N = 2\n"},
};

// Each table above: the whole listing as written there, and the same in
// blocks of one, two and three rows.
TEST(block_edges, tables_at_a_chunks_edge) {
    for (const edge_case &c : edge_cases) {
        lh::settings s;
        s.count = true;
        s.pad_short_rows = c.pad;
        if (c.dialect)
            c.dialect(s);
        const outcome whole = whole_listing(s, c.table);
        const std::string rows = whole.text.substr(0, whole.text.rfind("heading: "));
        EXPECT_EQ(whole.status == lh::exit_ok ? rows : whole.text, c.whole) << c.name;
        expect_same(s, c.table, c.name);
    }
}

const char *const line_ends[] = {"\n", "\r\n", "\r"};

std::string line_end(std::mt19937 &rng) {
    return line_ends[rng() % 3];
}

// How a generated table is written beyond its separator: each rule the
// table is written in, which the settings then mostly, not always, ask for.
struct dialect_use {
    long skip = 0;
    bool comment = false, escape = false, trim = false;
};

dialect_use random_dialect(std::mt19937 &rng) {
    dialect_use d;
    if (rng() % 4 == 0)
        d.skip = 1 + (long)(rng() % 3);
    d.comment = rng() % 4 == 0;
    d.escape = rng() % 4 == 0;
    d.trim = rng() % 4 == 0;
    return d;
}

// The rules the settings ask for: those the table is written in, each
// turned the other way now and then.
dialect_use read_as(std::mt19937 &rng, dialect_use d) {
    if (rng() % 8 == 0)
        d.skip = d.skip ? d.skip - 1 + 2 * (long)(rng() % 2) : 1;
    d.comment ^= rng() % 8 == 0;
    d.escape ^= rng() % 8 == 0;
    d.trim ^= rng() % 8 == 0;
    return d;
}

void use_dialect(const dialect_use &d, lh::settings &s) {
    s.skip_lines = (int32_t)d.skip;
    s.comment = d.comment ? '#' : 0;
    s.escape = d.escape ? '\\' : 0;
    s.trim = d.trim;
}

void use_dialect(const dialect_use &d, lh::table_form &form) {
    form.skip = d.skip;
    form.comment = d.comment ? '#' : 0;
    form.escape = d.escape ? '\\' : 0;
    form.trim = d.trim;
}

// A line that is no record in some dialect: a comment line, or a line of
// a preamble, either holding quotes and separators.
std::string stray_line(std::mt19937 &rng, const char *opening) {
    static const char *const parts[] = {"x", "\"", ",", " ", "\\", "#"};
    std::string l = opening;
    for (unsigned n = rng() % 5; n > 0; n--)
        l += parts[rng() % 6];
    return l + line_end(rng);
}

// A field of a generated table: numbers, text, the missing word, quoted
// text with line breaks of the three kinds and doubled quotes, and now and
// then a byte that spoils the table; in its dialect, escapes of each kind
// and spaces around it.
std::string random_field(std::mt19937 &rng, bool &spoiled, const dialect_use &d) {
    const unsigned k = rng() % 40;
    std::string f;
    if (k < 6)
        f = "";
    else if (k < 16)
        f = std::to_string((int)(rng() % 2000) - 1000) + (k % 3 ? "" : ".25");
    else if (k < 22)
        f = k % 2 ? "x" : "ab c";
    else if (k < 24)
        f = "NA";
    else if (k < 31) {
        std::string q = "\"";
        for (unsigned n = 1 + rng() % 3; n > 0; n--) {
            static const char *const inner[] = {"t", "t", "t", "\"\"", "\\\"", "\\\\"};
            q += inner[rng() % (d.escape ? 6 : 4)];
            if (n > 1)
                q += (d.escape && rng() % 3 == 0 ? "\\" : "") + line_end(rng);
        }
        f = q + (rng() % 6 ? "" : line_end(rng)) + "\"";
    } else if (k < 33)
        f = "\xEF\xBB\xBFz"; // no mark where a later chunk opens with it
    else if (k < 35)
        f = "a\"b";
    else if (k == 35 && rng() % 4 == 0) {
        spoiled = true;
        f = rng() % 2 ? std::string("n\0l", 3) : "\"q\"r";
    } else if (d.escape && k >= 36) {
        static const char *const escapes[] = {"a\\,b", "\\\"q", "x\\\\", "\\n", "e\\"};
        f = escapes[rng() % 5];
        if (rng() % 3 == 0)
            f += "\\" + line_end(rng) + "y"; // an escaped line end
    } else
        f = "1e3";
    if (d.trim && rng() % 3 == 0) {
        static const char *const spaces[] = {" ", "  ", "\t", " \t"};
        f = spaces[rng() % 4] + f + spaces[rng() % 4];
    }
    return f;
}

// A table of `columns` columns, its header one field short when the rows
// bring their names; blank lines and short rows here and there, every line
// end of its own kind; in its dialect, a preamble, comment lines and now
// and then an escape that ends it.
std::string random_table(std::mt19937 &rng, int columns, bool row_names,
                         const dialect_use &d = dialect_use()) {
    std::string t = rng() % 10 == 0 ? "\xEF\xBB\xBF" : "";
    for (long k = 0; k < d.skip; k++)
        t += stray_line(rng, rng() % 2 ? "title " : "");
    bool spoiled = false;
    auto comment = [&]() {
        if (d.comment && rng() % 4 == 0)
            t += stray_line(rng, "#");
    };
    comment();
    if (rng() % 25 == 0) {
        t += line_end(rng); // a blank header
    } else {
        for (int j = row_names ? 1 : 0; j < columns; j++)
            t += std::string(j > (row_names ? 1 : 0) ? "," : "") + (char)('a' + j);
        t += line_end(rng);
    }
    const int rows = (int)(rng() % 9);
    for (int r = 0; r < rows; r++) {
        comment();
        if (rng() % 6 == 0) {
            t += line_end(rng); // a blank line: one empty field
            continue;
        }
        int fields = columns;
        if (rng() % 7 == 0)
            fields = 1 + (int)(rng() % columns); // short, or (rarely) long
        else if (rng() % 40 == 0)
            fields = columns + 1;
        for (int j = 0; j < fields; j++)
            t += (j ? "," : "") + random_field(rng, spoiled, d);
        if (r + 1 < rows || rng() % 5)
            t += line_end(rng);
    }
    comment();
    for (int blank = (int)(rng() % 3); blank > 0; blank--)
        t += line_end(rng);
    comment();
    if (d.escape && rng() % 20 == 0)
        t += "\\";
    return t;
}

std::string dialect_text(const lh::settings &s) {
    std::string v;
    if (s.skip_lines)
        v += " (skip " + std::to_string(s.skip_lines) + ")";
    if (s.comment)
        v += " (comment)";
    if (s.escape)
        v += " (escape)";
    if (s.trim)
        v += " (trim)";
    return v;
}

TEST(block_edges, generated_tables_in_small_blocks) {
    std::mt19937 rng(2026);
    int listed = 0, refused = 0;
    for (int trial = 0; trial < 800; trial++) {
        const int columns = 1 + (int)(rng() % 3);
        lh::settings s;
        s.count = true;
        s.line_width = 1000;
        s.pad_short_rows = rng() % 2;
        s.no_header = rng() % 6 == 0;
        if (rng() % 3 == 0)
            s.missing = {"NA"};
        const bool row_names = s.pad_short_rows && columns > 1 && rng() % 4 == 0;
        const dialect_use written = rng() % 2 ? random_dialect(rng) : dialect_use();
        use_dialect(read_as(rng, written), s);
        const std::string table = random_table(rng, columns, row_names, written);
        const std::string what = "trial " + std::to_string(trial) + ": " + visible_table(table) +
                                 (s.pad_short_rows ? " (pad)" : "") +
                                 (s.no_header ? " (no header)" : "") + dialect_text(s);
        const outcome whole = whole_listing(s, table);
        (whole.status == lh::exit_ok ? listed : refused)++;
        expect_same(s, table, what);
        if (HasFailure())
            return;
    }
    // Both kinds were made, in numbers.
    EXPECT_GT(listed, 240);
    EXPECT_GT(refused, 120);
}

// The survey and the rows of `table` chunk by chunk, in chunks of each of
// `records` and `sizes`, against the whole table's.
void expect_chunks_read_as_whole(const std::string &table, const lh::table_form &form,
                                 const lh::read_rules &rules, const std::string &what,
                                 const std::vector<long> &records,
                                 const std::vector<size_t> &sizes) {
    std::string text = table, whole_error;
    lh::table_shape whole;
    const bool ok = lh::to_utf8(text, "utf-8", whole_error) &&
                    lh::survey(text, whole, rules, whole_error, form);
    std::vector<std::vector<std::string>> want;
    if (ok) {
        lh::packed_rows in(text.data(), whole);
        std::vector<std::string_view> row;
        for (long r = 0; r < whole.rows; r++) {
            in.next(row);
            want.emplace_back(row.begin(), row.end());
        }
    }
    for (long n : records)
        for (size_t bytes : sizes) {
            SCOPED_TRACE(what + " in chunks of " + std::to_string(n) + " records, " +
                         std::to_string(bytes) + " bytes");
            table_file in(table);
            FILE *f = in.f;
            std::unique_ptr<FILE, decltype(&fclose)> copy(nullptr, &fclose);
            std::string error;
            if (lh::needs_copy(f, true, "utf-8")) {
                copy.reset(scratch_file());
                if (!lh::copy_as_utf8(f, copy.get(), "utf-8", error)) {
                    EXPECT_EQ(error, whole_error);
                    continue;
                }
                f = copy.get();
            }
            lh::chunked_rows chunks(f, form, rules, n, bytes);
            lh::table_shape shape;
            const bool read = chunks.survey(shape, error);
            ASSERT_EQ(read, ok) << error;
            if (!ok) {
                EXPECT_EQ(error, whole_error);
                continue;
            }
            ASSERT_EQ(shape.rows, whole.rows);
            ASSERT_EQ(shape.cols.size(), whole.cols.size());
            for (size_t j = 0; j < shape.cols.size(); j++) {
                EXPECT_EQ(shape.cols[j].name, whole.cols[j].name);
                EXPECT_EQ(shape.cols[j].type, whole.cols[j].type);
                EXPECT_EQ(shape.cols[j].format, whole.cols[j].format);
                EXPECT_EQ(shape.cols[j].decimals, whole.cols[j].decimals);
                EXPECT_EQ(shape.cols[j].longest, whole.cols[j].longest);
            }
            // Twice over, as the listing's passes go over the rows.
            for (int pass = 0; pass < 2; pass++) {
                ASSERT_TRUE(chunks.start(error)) << error;
                std::vector<std::string_view> row;
                for (const std::vector<std::string> &w : want) {
                    ASSERT_TRUE(chunks.next(row, error)) << error;
                    EXPECT_EQ(std::vector<std::string>(row.begin(), row.end()), w);
                }
                EXPECT_FALSE(chunks.next(row, error));
                EXPECT_EQ(error, "");
            }
            if (::testing::Test::HasFailure())
                return;
        }
}

// The survey and the rows chunk by chunk against the whole table's: chunks
// cut by a byte limit as small as one byte, and by a few records.
TEST(block_edges, chunks_of_few_bytes_give_the_whole_tables_records) {
    std::mt19937 rng(77);
    for (int trial = 0; trial < 300; trial++) {
        const int columns = 1 + (int)(rng() % 3);
        lh::read_rules rules;
        rules.pad = rng() % 2;
        if (rng() % 3 == 0)
            rules.missing = {"NA"};
        lh::table_form form;
        form.header = rng() % 6 != 0;
        const dialect_use written = rng() % 2 ? random_dialect(rng) : dialect_use();
        use_dialect(read_as(rng, written), form);
        const bool row_names = rules.pad && rng() % 4 == 0;
        const std::string table = random_table(rng, columns, row_names, written);
        expect_chunks_read_as_whole(table, form, rules,
                                    "trial " + std::to_string(trial) + ": " + visible_table(table),
                                    {1, 2, 5}, {1, 3, 8, (size_t)1 << 20});
        if (HasFailure())
            return;
    }
}

// A field of long runs, so that records are cut a block of sixteen bytes
// and more at a time: quotes opening and closing it and within it, doubled
// ones, line breaks of each kind in quotes, and now and then a NUL.
std::string long_field(std::mt19937 &rng) {
    static const char *const parts[] = {"\"", "\"\"", "\n", "\r", "\r\n", ",", "x"};
    const bool quoted = rng() % 2;
    std::string f = quoted ? "\"" : "";
    for (unsigned k = rng() % 6; k > 0; k--) {
        f += std::string(rng() % 70, 'a' + (char)(rng() % 26));
        const unsigned p = rng() % (quoted ? 7 : 2);
        f += p == 0 && !quoted ? "\"" : parts[p == 0 ? 1 : p];
    }
    if (rng() % 60 == 0)
        f += std::string(1, '\0');
    return quoted ? f + (rng() % 20 ? "\"" : "") : f;
}

// Records cut sixteen bytes at a time against the whole table's reading.
TEST(block_edges, long_fields_are_cut_where_the_reader_ends_their_records) {
    std::mt19937 rng(4711);
    for (int trial = 0; trial < 200; trial++) {
        lh::read_rules rules;
        rules.pad = true;
        lh::table_form form;
        form.comment = rng() % 4 == 0 ? '#' : 0;
        std::string table = "a,b,c" + line_end(rng);
        for (int r = (int)(rng() % 12); r > 0; r--) {
            if (form.comment && rng() % 5 == 0)
                table += stray_line(rng, "#");
            for (int j = 1 + (int)(rng() % 3); j > 0; j--)
                table += long_field(rng) + (j > 1 ? "," : "");
            table += r > 1 || rng() % 4 ? line_end(rng) : "";
        }
        expect_chunks_read_as_whole(table, form, rules,
                                    "trial " + std::to_string(trial) + ": " + visible_table(table),
                                    {1, 4}, {(size_t)1 << 20});
        if (HasFailure())
            return;
    }
}

// A chunk as table_chunks hands it out, for two passes to be compared.
struct chunk_seen {
    std::string text;
    bool first;
    long skip, opening_lines, line_offset;
    bool operator==(const chunk_seen &o) const {
        return text == o.text && first == o.first && skip == o.skip &&
               opening_lines == o.opening_lines && line_offset == o.line_offset;
    }
};

std::vector<chunk_seen> one_pass(lh::table_chunks &chunks, std::string &error) {
    std::vector<chunk_seen> seen;
    EXPECT_TRUE(chunks.rewind(error)) << error;
    for (lh::table_chunk c; chunks.next(c, error);)
        seen.push_back({c.text, c.first, c.skip, c.opening_lines, c.line_offset});
    return seen;
}

// The first pass cuts records into chunks; the later ones read the spans
// it kept. Both must hand out the same chunks, byte for byte, with the
// same openings and line numbers, in every dialect and at every size.
TEST(block_edges, later_passes_read_the_chunks_the_first_pass_cut) {
    std::mt19937 rng(5150);
    for (int trial = 0; trial < 400; trial++) {
        lh::read_rules rules;
        rules.pad = rng() % 2;
        lh::table_form form;
        form.header = rng() % 6 != 0;
        const dialect_use written = rng() % 2 ? random_dialect(rng) : dialect_use();
        use_dialect(read_as(rng, written), form);
        const std::string table = random_table(rng, 1 + (int)(rng() % 3), false, written);
        lh::csv_dialect dialect;
        std::string error;
        if (!lh::reading_dialect(form, rules, dialect, error))
            continue;
        for (long records : {1L, 3L})
            for (size_t bytes : {(size_t)1, (size_t)5, (size_t)1 << 20}) {
                SCOPED_TRACE("trial " + std::to_string(trial) + ": " + visible_table(table) +
                             " in chunks of " + std::to_string(records) + " records, " +
                             std::to_string(bytes) + " bytes");
                table_file in(table);
                lh::table_chunks chunks(in.f, dialect, form.header, records, bytes);
                const std::vector<chunk_seen> cut = one_pass(chunks, error);
                ASSERT_EQ(error, "");
                ASSERT_FALSE(cut.empty());
                for (int pass = 0; pass < 2; pass++) {
                    EXPECT_TRUE(one_pass(chunks, error) == cut) << "pass " << pass + 2;
                    EXPECT_EQ(error, "");
                }
                if (HasFailure())
                    return;
            }
    }
}

} // namespace
