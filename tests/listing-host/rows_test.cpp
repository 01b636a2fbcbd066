// Rows as the listing writes them: every kind of cell in its column, text
// that shows other than its bytes beside text that shows as it is, cells
// of several lines, keys left blank, and layouts that change from one
// group to the next. Each listing is the one the cell-by-cell writer made.
#include <string>

#include <gtest/gtest.h>

#include "procedure/list_table.h"

namespace {

struct row_case {
    const char *name;
    void (*set)(lh::settings &);
    const char *table;
    const char *want;
};

void none(lh::settings &) {}
void right(lh::settings &s) {
    s.options = "r";
    s.has_options = true;
}
void numbered_pass(lh::settings &s) {
    s.single_pass = true;
    s.number = true;
    s.line_width = 24;
}
void labelled_pass(lh::settings &s) {
    s.single_pass = true;
    s.line_width = 5;
    s.page_lines = 6;
    s.labels = {"k=the\nkey"};
}
void groups(lh::settings &s) {
    s.by = "g";
    s.sum = "v";
}
void rule_pages(lh::settings &s) {
    s.options = "l";
    s.has_options = true;
    s.page_lines = 2;
    s.line_width = 30;
}

const row_case row_cases[] = {
    {"every kind of cell in its column", none,
     "k,i,big,r,e,t\na,-5,1,1.5,1e-30,plain\nbb,-2147483648,9007199254740993,-0.25,2.5e40,x\n,"
     "2147483647,12345678901,,3e-31,\nccc,0,-42,100.125,,end   \n",
     "(stdin): page 1, panel 1 of 1\n\nk              i               big        r        e  t\na  "
     "           -5                 1    1.500  1.0e-30  plain\nbb   -2147483648  9007199254740993 "
     "  -0.250  2.5e+40  x\n-     2147483647       12345678901        -  3.0e-31  -\nccc           "
     " 0               -42  100.125        -  end\n"},
    {"text right-aligned", right,
     "k,i,big,r,e,t\na,-5,1,1.5,1e-30,plain\nbb,-2147483648,9007199254740993,-0.25,2.5e40,x\n,"
     "2147483647,12345678901,,3e-31,\nccc,0,-42,100.125,,end   \n",
     "(stdin): page 1, panel 1 of 1\n\n  k            i               big        r        e       "
     "t\n  a           -5                 1    1.500  1.0e-30   plain\n bb  -2147483648  "
     "9007199254740993   -0.250  2.5e+40       x\n  -   2147483647       12345678901        -  "
     "3.0e-31       -\nccc            0               -42  100.125        -  end\n"},
    {"text that needs a look among plain rows", none,
     "k,t,n\na,plain,1\nb,caf\xc3\xa9"
     ",22\nc,back\\slash,3\nd,tab\there,4\ne,\xe6\xbc\xa2"
     "\xe5\xad\x97"
     ",5\nf,last,6\n",
     "(stdin): page 1, panel 1 of 1\n\nk  t             n\na  plain         1\nb  caf\xc3\xa9"
     "         22\nc  back\\\\slash   3\nd  tab\\x09here   4\ne  \xe6\xbc\xa2"
     "\xe5\xad\x97"
     "          5\nf  last          6\n"},
    {"a cell of two lines among one-line rows", none, "k,t,n\na,x,1\nb,\"two\nlines\",2\nc,y,3\n",
     "(stdin): page 1, panel 1 of 1\n\nk  t      n\na  x      1\nb  two    2\n   lines\nc  y      "
     "3\n"},
    {"keys left blank in the later panels of a block", numbered_pass,
     "k,i,big,r,e,t\na,-5,1,1.5,1e-30,plain\nbb,-2147483648,9007199254740993,-0.25,2.5e40,x\n,"
     "2147483647,12345678901,,3e-31,\nccc,0,-42,100.125,,end   \n",
     "(stdin): page 1, panels 1 to 4\n\n#  k              i\n                     big\n            "
     "  r        e\n        t\n1  a             -5\n                       1\n          1.500  "
     "1.0e-30\n        plain\n\n2  bb   -2147483648\n        9007199254740993\n         -0.250  "
     "2.5e+40\n        x\n\n3  -     2147483647\n             12345678901\n              -  "
     "3.0e-31\n        -\n\n4  ccc            0\n                     -42\n        100.125        "
     "-\n        end\n"},
    // The key shows in a block's first panel only, so its second line and
    // its heading's make no later panel taller: the first block takes
    // three lines, and the second fits on its page after the gap.
    {"a key of two lines in the first panel only", labelled_pass,
     "k,a,b\n\"x\ny\",1,\xc3\xa9\nz,3,4\nw,5,6\n",
     "(stdin): page 1, panels 1 to 2\n\nthe  a\nkey\n     b\nx    1\ny\n     \xc3\xa9\n\nz    3\n"
     "     4\n\n(stdin): page 2, panels 1 to 2\n\nthe  a\nkey\n     b\nw    5\n     6\n"},
    {"groups of other widths, with totals", groups,
     "g,t,v\na,x,1\nb,longer text,22222\nb,z,-7\nc,y,3\n",
     "(stdin): page 1, panel 1 of 1\ng=a\n\nt       v\nx       1\nsum of  1\n\n(stdin): page 2, "
     "panel 1 of 1\ng=b\n\nt                v\nlonger text  22222\nz               -7\nsum of      "
     " 22215\n\n(stdin): page 3, panel 1 of 1\ng=c\n\nt           v\ny           3\nsum of      "
     "3\ntotal   22219\n"},
    {"headings and rule on every page", rule_pages,
     "k,i,big,r,e,t\na,-5,1,1.5,1e-30,plain\nbb,-2147483648,9007199254740993,-0.25,2.5e40,x\n,"
     "2147483647,12345678901,,3e-31,\nccc,0,-42,100.125,,end   \n",
     "(stdin): page 1, panel 1 of 3\n\nk              i\n---  -----------\na             -5\nbb   "
     "-2147483648\n\n(stdin): page 2, panel 1 of 3\n\nk              i\n---  -----------\n-     "
     "2147483647\nccc            0\n\n(stdin): page 3, panel 2 of 3\n\nk                 big       "
     " r\n---  ----------------  -------\na                   1    1.500\nbb   9007199254740993   "
     "-0.250\n\n(stdin): page 4, panel 2 of 3\n\nk                 big        r\n---  "
     "----------------  -------\n-         12345678901        -\nccc               -42  "
     "100.125\n\n(stdin): page 5, panel 3 of 3\n\nk          e  t\n---  -------  ------\na    "
     "1.0e-30  plain\nbb   2.5e+40  x\n\n(stdin): page 6, panel 3 of 3\n\nk          e  t\n---  "
     "-------  ------\n-    3.0e-31  -\nccc        -  end\n"},
};

TEST(rows, every_cell_in_its_place) {
    for (const row_case &c : row_cases) {
        SCOPED_TRACE(c.name);
        lh::settings s;
        c.set(s);
        std::string listing, error;
        ASSERT_EQ(lh::run_listing(s, c.table, listing, error), 0) << error;
        EXPECT_EQ(listing, c.want);
    }
}

} // namespace
