// Page openings as a renderer draws them from layout to layout: one that
// keeps its plans and headings while they stay the same opens each page as
// a renderer new to that layout does, in every format, on generated
// layouts that repeat, change a width or a heading, or gain a panel.
// LUMZPRLS_SEED=<seed> repeats a run.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference_host/layout.h"
#include "rendering/pending_text.h"
#include "rendering/render.h"
#include "survey/survey.h"

namespace {

uint64_t seed() {
    const char *s = getenv("LUMZPRLS_SEED");
    return s ? strtoull(s, nullptr, 10) : std::random_device{}();
}

class layouts {
  public:
    explicit layouts(uint64_t s) : rng_(s) {}
    uint64_t pick(uint64_t n) { return rng_() % n; }

    // The next layout: mostly the last one again or a small change of it,
    // now and then a new one.
    lh::page_layout next() {
        const uint64_t how = pick(9);
        if (last_.columns.empty() || how == 0)
            last_ = fresh();
        else if (how == 1)
            last_.columns[1 + pick(last_.columns.size() - 1)].width = 1 + (int32_t)pick(9);
        else if (how == 2)
            change_heading();
        else if (how == 3)
            last_.rule = !last_.rule;
        else if (how == 4)
            last_.panels = panels_of(last_.columns.size() - 1, last_.keys);
        else if (how == 5)
            align_again(last_.columns[1 + pick(last_.columns.size() - 1)]);
        else if (how == 6)
            keys_again();
        return last_;
    }

  private:
    lh::page_layout fresh() {
        lh::page_layout l;
        const size_t n = 2 + pick(6);
        l.columns.resize(n + 1);
        for (size_t v = 1; v <= n; v++) {
            lh::column_look &c = l.columns[v];
            c.heading = heading();
            c.width = 1 + (int32_t)pick(9);
            align_again(c);
        }
        l.keys = 1 + (int)pick(2);
        l.rule = pick(2) == 0;
        l.panels = panels_of(n, l.keys);
        l.heading_version = ++version_;
        return l;
    }
    // A column's kind and alignment, which are no heading's: the version
    // stays.
    void align_again(lh::column_look &c) {
        c.number = pick(2) == 0;
        c.format = c.number ? 'f' : 'c';
        c.right = c.number || pick(4) == 0;
    }
    // Other keys, the same variables split again: no heading changes.
    void keys_again() {
        last_.keys = 1 + (int)pick(2);
        last_.panels = panels_of(last_.columns.size() - 1, last_.keys);
    }
    void change_heading() {
        last_.columns[1 + pick(last_.columns.size() - 1)].heading = heading();
        // Now and then the version is unknown, as the heading may have changed.
        last_.heading_version = pick(3) == 0 ? 0 : ++version_;
    }
    std::string heading() {
        static const char *const words[] = {"id",          "region",    "a\nb",  "x",
                                            "caf\xc3\xa9", "tab\there", "units", "long heading"};
        return words[pick(sizeof words / sizeof words[0])];
    }
    // The keys open every panel; the other variables are dealt out in turn.
    std::vector<std::vector<int>> panels_of(size_t n, int keys) {
        const size_t count = 1 + pick(3);
        std::vector<std::vector<int>> panels(count);
        for (size_t p = 0; p < count; p++)
            for (int k = 1; k <= keys && (size_t)k <= n; k++)
                panels[p].push_back(k);
        for (size_t v = (size_t)keys + 1; v <= n; v++)
            panels[pick(count)].push_back((int)v);
        return panels;
    }

    std::mt19937_64 rng_;
    lh::page_layout last_;
    unsigned version_ = 0;
};

// A page's opening and end, from the page line on: what comes before it
// (a document's head, the blank line or break between pages) is the
// renderer's first page or a later one's alone.
std::string page_text(lh::page_renderer &r, const lh::page_head &head) {
    lh::pending_text out;
    r.page(out, head);
    r.page_end(out, {});
    std::string text(out.data(), out.size());
    const size_t section = text.find("<section>");
    if (section != std::string::npos)
        return text.substr(section);
    return text.substr(text.find_first_not_of('\n'));
}

// Titles and group lines as a table may hold them, with what each format
// escapes, and where: at either end, beside a word, alone.
const char *const awkward[] = {"",       "t.csv",    "id=r0000005", "rain_mm=12", "_lead",
                               "trail_", " spaced ", "a*b|c",       "<&\">",      "two\nlines",
                               "   ",    "x_y_z",    "#1",          "caf\xc3\xa9"};

using make_renderer = std::unique_ptr<lh::page_renderer> (*)();

struct format_case {
    const char *name;
    make_renderer make;
};

TEST(page_heads, a_kept_plan_opens_pages_as_a_new_one) {
    const uint64_t s = seed();
    SCOPED_TRACE("LUMZPRLS_SEED=" + std::to_string(s));
    const format_case formats[] = {
        {"text", lh::text_renderer},
        {"html", lh::html_renderer},
        {"markdown", lh::markdown_renderer},
    };
    for (const format_case &f : formats) {
        SCOPED_TRACE(f.name);
        layouts gen(s);
        const std::unique_ptr<lh::page_renderer> kept = f.make();
        lh::page_head head;
        for (int page = 1; page <= 3000; page++) {
            const lh::page_layout layout = gen.next();
            kept->lay_out(layout);
            const std::unique_ptr<lh::page_renderer> fresh = f.make();
            fresh->lay_out(layout);
            head.page = page;
            head.panel = (int)gen.pick(layout.panels.size() + 1);
            head.where = "page " + std::to_string(page);
            // Titles and group lines that last a while, then change.
            if (page == 1 || gen.pick(50) == 0) {
                head.title = awkward[gen.pick(std::size(awkward))];
                head.titles.assign(gen.pick(3), awkward[gen.pick(std::size(awkward))]);
            }
            if (gen.pick(3) == 0)
                head.group = awkward[gen.pick(std::size(awkward))];
            // Two pages of each layout, as a group of two pages has.
            for (int again = 0; again < 2; again++)
                ASSERT_EQ(page_text(*kept, head), page_text(*fresh, head)) << "page " << page;
        }
    }
}

} // namespace

namespace {

// A Markdown table's name is escaped in pieces; it is the name escaped
// whole, as a page line that holds all of it shows it.
TEST(page_heads, a_markdown_name_escaped_in_pieces_is_the_whole_escaped) {
    lh::page_layout layout;
    layout.columns.resize(2);
    layout.columns[1].heading = "k";
    layout.panels = {{1}};
    const std::unique_ptr<lh::page_renderer> pieces = lh::markdown_renderer();
    const std::unique_ptr<lh::page_renderer> whole = lh::markdown_renderer();
    pieces->lay_out(layout);
    whole->lay_out(layout);
    for (const char *title : awkward)
        for (const char *group : awkward) {
            SCOPED_TRACE(std::string(title) + " / " + group);
            lh::page_head head;
            head.title = title;
            head.where = "page 3, panel 1 of 1";
            head.group = group;
            lh::page_head all;
            all.where = (head.title.empty() ? "" : head.title + ": ") + head.where +
                        (head.group.empty() ? "" : ", " + head.group);
            all.panel = head.panel = 1;
            ASSERT_EQ(page_text(*pieces, head), page_text(*whole, all));
        }
}

} // namespace

namespace {

// Columns as a survey may make them: text, whole numbers, reals in their
// formats, some shown as written.
std::vector<lh::column> some_columns(std::mt19937_64 &rng) {
    std::vector<lh::column> columns(2 + rng() % 8);
    static const char formats[] = {'c', 'i', 'f', 'e', 'g'};
    for (size_t v = 1; v < columns.size(); v++) {
        lh::column &c = columns[v];
        c.name = "c" + std::to_string(v) + std::string(rng() % 3, 'h');
        c.format = formats[rng() % 5];
        c.decimals = (int)(rng() % 4);
        c.as_written = c.format == 'c' && rng() % 3 == 0;
        c.as_shown = c.format == 'f' && rng() % 2 == 0;
    }
    return columns;
}

bool same_looks(const lh::page_layout &a, const lh::page_layout &b) {
    if (a.columns.size() != b.columns.size() || a.panels != b.panels || a.keys != b.keys ||
        a.rule != b.rule)
        return false;
    for (size_t v = 1; v < a.columns.size(); v++) {
        const lh::column_look &x = a.columns[v], &y = b.columns[v];
        if (x.heading != y.heading || x.width != y.width || x.format != y.format ||
            x.decimals != y.decimals || x.number != y.number || x.right != y.right ||
            x.as_shown != y.as_shown)
            return false;
    }
    return true;
}

// The layout a page writer keeps from group to group, updated where it
// changed, is the one made afresh from the group's layout, on generated
// groups that keep their widths, change a few, change the alignment or the
// rule, or come with other columns; and it says when it changed.
TEST(page_heads, a_layout_kept_from_group_to_group_is_the_layout_made_afresh) {
    const uint64_t s = seed();
    SCOPED_TRACE("LUMZPRLS_SEED=" + std::to_string(s));
    std::mt19937_64 rng(s);
    std::vector<lh::column> columns = some_columns(rng);
    lh::layout lay(columns, 40, 1 + (int)(rng() % 2), 0, 0);
    lh::page_layout kept;
    std::vector<int32_t> widths(columns.size(), 1);
    bool right = false, rule = false;
    for (int group = 0; group < 3000; group++) {
        const uint64_t how = rng() % 10;
        if (how == 0) {
            columns = some_columns(rng);
            lay.take_columns();
            widths.assign(columns.size(), 1);
        } else if (how == 1) {
            right = !right;
        } else if (how == 2) {
            rule = !rule;
        } else if (how < 6) {
            widths[1 + rng() % (widths.size() - 1)] = 1 + (int32_t)(rng() % 20);
        }
        const int count = (int)columns.size() - 1;
        lay.begin();
        for (int v = 1; v <= count; v++)
            lay.note(v, widths[(size_t)v]);
        lay.prepare();
        lay.measure(count);
        lay.lay_out(count);
        lay.set_options(right, rule);
        const lh::page_layout before = kept;
        const unsigned panels_changes = kept.panels_changes;
        const bool changed = lay.for_pages(kept);
        lh::page_layout fresh;
        EXPECT_TRUE(lay.for_pages(fresh)) << "group " << group;
        ASSERT_TRUE(same_looks(kept, fresh)) << "group " << group;
        if (!changed) {
            ASSERT_TRUE(same_looks(kept, before)) << "group " << group;
        }
        EXPECT_EQ(kept.panels_changes != panels_changes, kept.panels != before.panels)
            << "group " << group;
    }
}

} // namespace
