// The progress line of a run, driven through the listing without a
// terminal: its figure only grows over the whole run, however many passes
// the run makes over the rows.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delivery/progress.h"
#include "procedure/command_line.h"
#include "procedure/list_table.h"
#include "table_file.h"

namespace {

// What a progress line wrote to `f`, from its start.
std::string written(FILE *f) {
    // The stream is open for both writing and reading, and a read may follow a write only after a
    // flush or a reposition; the rewind also starts the read at the first byte.
    fflush(f);
    rewind(f);
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    return text;
}

// The percentages of every line drawn, in order.
std::vector<int> figures(const std::string &text) {
    std::vector<int> out;
    for (size_t at = text.find('('); at != std::string::npos; at = text.find('(', at + 1)) {
        // For "(10%)" the text between the bracket and the percent sign is "10". A bracket whose
        // content is not a number would make stoi throw, so the lines drawn may hold no other kind
        // before a "%)".
        const size_t end = text.find("%)", at);
        if (end != std::string::npos)
            out.push_back(std::stoi(text.substr(at + 1, end - at - 1)));
    }
    return out;
}

// 5,000 rows in runs of 1,250 equal regions.
std::string table() {
    std::string t = "region,id,amount\n";
    for (int r = 0; r < 5000; r++)
        t += "r" + std::to_string(r / 1250) + ",x" + std::to_string(r) + "," +
             std::to_string(r % 97) + "\n";
    return t;
}

int list_blocks(const lh::settings &s, const std::string &text) {
    const table_file t(text);
    std::string error;
    // The listing itself is thrown away: returning true for each piece lets the run go on to its
    // end, and the caller looks only at the status and the progress drawn.
    auto drop = [](const char *, size_t, std::string &) { return true; };
    return lh::run_listing(s, t.f, drop, error);
}

TEST(progress, the_figure_only_grows_over_every_pass_of_a_run) {
    struct shape {
        const char *name;
        std::function<void(lh::settings &)> set;
    };
    // 700 divides neither the 5,000 rows nor a region's 1,250, so in the last shape blocks and
    // groups end at different rows.
    const std::vector<shape> shapes = {
        {"whole", [](lh::settings &) {}},
        {"groups", [](lh::settings &s) { s.by = "region"; }},
        {"blocks", [](lh::settings &s) { s.block_rows = 1000; }},
        {"blocks, share", [](lh::settings &s) { s.block_rows = 1000, s.share = "amount"; }},
        {"blocks, groups, share",
         [](lh::settings &s) { s.block_rows = 700, s.by = "region", s.share = "amount"; }},
    };
    const std::string text = table();
    for (const shape &c : shapes) {
        FILE *out = tmpfile();
        std::string drawn;
        {
            lh::progress_line line(out, std::chrono::milliseconds(0)); // every call drawn
            lh::settings s;
            c.set(s);
            // The callback holds a reference to the line, so the settings must not be used for a
            // run once the line is gone; both live in this block.
            s.progress = [&line](auto... told) { line.show(told...); };
            std::string listing, error;
            const int status =
                s.block_rows > 0 ? list_blocks(s, text) : lh::run_listing(s, text, listing, error);
            ASSERT_EQ(status, lh::exit_ok) << c.name << ": " << error;
            drawn = written(out);
        }
        // Closed only after the block, when the progress line that was given this file has been
        // destroyed.
        fclose(out);
        const std::vector<int> seen = figures(drawn);
        // Stops the test on too few figures, which would leave little to compare below and, with
        // none, make back() undefined.
        ASSERT_GE(seen.size(), 8u) << c.name << ": " << drawn;
        for (size_t k = 1; k < seen.size(); k++)
            EXPECT_LE(seen[k - 1], seen[k]) << c.name << ", line " << k << ":\n" << drawn;
        EXPECT_GE(seen.back(), 90) << c.name;
        EXPECT_LE(seen.back(), 100) << c.name;
    }
}

TEST(progress, a_line_names_its_pass_and_counts_the_passes_before_it) {
    struct one {
        long read, listed, rows;
        int pass, passes;
        const char *line;
    };
    // Of 5,000 rows, one pass is 10,000 rows of work (read and listed),
    // three passes 20,000 (two that read, one that reads and lists).
    const std::vector<one> cases = {
        {1024, 0, 5000, 1, 1, "listing-host: 1024 of 5000 rows read, 0 listed (10%)"},
        {5000, 4096, 5000, 1, 1, "listing-host: 5000 of 5000 rows read, 4096 listed (90%)"},
        {4096, 0, 5000, 1, 3, "listing-host: pass 1 of 3, 4096 of 5000 rows read, 0 listed (20%)"},
        {1024, 0, 5000, 2, 3, "listing-host: pass 2 of 3, 1024 of 5000 rows read, 0 listed (30%)"},
        {3000, 2048, 5000, 3, 3,
         "listing-host: pass 3 of 3, 3000 of 5000 rows read, 2048 listed (75%)"},
        {5000, 5000, 5000, 2, 2,
         "listing-host: pass 2 of 2, 5000 of 5000 rows read, 5000 listed (100%)"},
        {0, 0, 0, 1, 1, "listing-host: 0 of 0 rows read, 0 listed (0%)"},
    };
    for (const one &c : cases) {
        FILE *out = tmpfile();
        {
            lh::progress_line line(out, std::chrono::milliseconds(0));
            line.show(c.read, c.listed, c.rows, c.pass, c.passes);
            // Read while the line still exists, so the text is what this one call drew: a carriage
            // return first and no newline after.
            EXPECT_EQ(written(out), std::string("\r") + c.line);
        }
        fclose(out);
    }
}

} // namespace
