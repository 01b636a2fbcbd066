// listing-host's command line: every option fills its setting and nothing
// else, refuses a bad value with its own message, and the forms around the
// options (=VALUE, --, -, a value that starts with a dash) read as they
// always have. The table of options names each once, --help shows each, and
// the manual page's option list is the table's, word for word.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing_lines.h"
#include "procedure/command_line.h"
#include "procedure/options.h"

namespace {

// Brackets keep the words apart: {"a b"} prints as {[a b]} and {"a", "b"} as {[a][b]}, while an
// empty list, {}, stays distinct from a list holding one empty word, {[]}.
std::string joined(const std::vector<std::string> &words) {
    std::string out = "{";
    for (const std::string &w : words)
        out += "[" + w + "]";
    return out + "}";
}

// Every setting the command line can fill, one line each, so that a case
// sees what it changed and that nothing else moved.
std::string fields_of(const lh::settings &s) {
    // The tests compare settings only through this text, so a setting without a line here could
    // change unnoticed. A field added to lh::settings needs its line too.
    std::string out;
    auto line = [&out](const char *name, const std::string &value) {
        out += std::string(name) + "=" + value + "\n";
    };
    line("page_lines", std::to_string(s.page_lines));
    line("line_width", std::to_string(s.line_width));
    line("single_pass", std::to_string(s.single_pass));
    line("trace", std::to_string(s.trace));
    line("help", std::to_string(s.help));
    line("has_options", std::to_string(s.has_options));
    line("options", s.options);
    line("share", s.share);
    line("image", s.image);
    line("output", s.output);
    line("input", s.input);
    line("format", s.format);
    line("version", std::to_string(s.version));
    line("missing", joined(s.missing));
    line("pad_short_rows", std::to_string(s.pad_short_rows));
    line("encoding", s.encoding);
    line("max_width", std::to_string(s.max_width));
    line("cut", std::to_string(s.cut));
    line("more_inputs", joined(s.more_inputs));
    line("block_rows", std::to_string(s.block_rows));
    // Printed as a number, so that a tab reads as 9 in a failure message and not as blank space.
    line("delimiter", std::to_string((int)s.delimiter));
    line("no_header", std::to_string(s.no_header));
    line("number", std::to_string(s.number));
    line("columns", s.columns);
    line("key", s.key);
    line("labels", joined(s.labels));
    line("titles", joined(s.titles));
    line("footnotes", joined(s.footnotes));
    line("by", s.by);
    line("sum", s.sum);
    line("count", std::to_string(s.count));
    line("split_panels", std::to_string(s.split_panels));
    line("compact_handles", std::to_string(s.compact_handles));
    line("from_fields", std::to_string(s.from_fields));
    return out;
}

// Puts a program name first, as main receives it, and hands on what parse_arguments returns. The
// casts only drop const to fit its signature: the words are string literals, so nothing may write
// through argv. No null pointer follows the last word, so the count alone marks the end.
bool parse(const std::vector<const char *> &args, lh::settings &s, std::string &error) {
    std::vector<char *> argv{const_cast<char *>("listing-host")};
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    return lh::parse_arguments((int)argv.size(), argv.data(), s, error);
}

// The command line as a trace label. Quotes make an empty argument or a leading space visible:
// {"--label", ""} is shown as '--label' ''.
std::string shown(const std::vector<const char *> &args) {
    std::string out;
    for (const char *a : args)
        out += std::string(out.empty() ? "" : " ") + "'" + a + "'";
    return out;
}

// A command line that must be accepted, with the change it makes. The lambdas capture nothing,
// which is what lets them convert to a plain function pointer.
struct good_case {
    std::vector<const char *> args;
    void (*want)(lh::settings &); // the defaults, changed as the line should
};

// Each entry is parsed into fresh settings, so entries don't affect one another and their order is
// free. An empty lambda means the line leaves the defaults as they are: "--ragged=refuse" and
// "--encoding UTF-8" name what is already set.
const good_case good_cases[] = {
    {{"--page-lines", "5"}, [](lh::settings &s) { s.page_lines = 5; }},
    {{"--page-lines=1000000"}, [](lh::settings &s) { s.page_lines = 1000000; }},
    {{"--line-width", "1"}, [](lh::settings &s) { s.line_width = 1; }},
    {{"--single-pass"}, [](lh::settings &s) { s.single_pass = true; }},
    {{"--trace", "--trace"}, [](lh::settings &s) { s.trace = true; }},
    {{"--help"}, [](lh::settings &s) { s.help = true; }},
    {{"-h"}, [](lh::settings &s) { s.help = true; }},
    {{"--version"}, [](lh::settings &s) { s.version = true; }},
    {{"--options", "rl"},
     [](lh::settings &s) {
         // Both fields move together: the text alone would not show that the option was given, so
         // a case that sets only one of them fails.
         s.options = "rl";
         s.has_options = true;
     }},
    {{"--options=l"},
     [](lh::settings &s) {
         s.options = "l";
         s.has_options = true;
     }},
    {{"--share", "rain"}, [](lh::settings &s) { s.share = "rain"; }},
    // A value is the next argument, whatever it looks like.
    {{"--share", "--trace"}, [](lh::settings &s) { s.share = "--trace"; }},
    {{"--share", "-"}, [](lh::settings &s) { s.share = "-"; }},
    {{"--image", "./m.so"}, [](lh::settings &s) { s.image = "./m.so"; }},
    {{"--output", "out.txt"}, [](lh::settings &s) { s.output = "out.txt"; }},
    {{"--output=a=b"}, [](lh::settings &s) { s.output = "a=b"; }},
    {{"--format", "markdown"}, [](lh::settings &s) { s.format = "markdown"; }},
    {{"--format=text"}, [](lh::settings &s) { s.format = "text"; }},
    {{"--delimiter", "tab"}, [](lh::settings &s) { s.delimiter = '\t'; }},
    {{"--delimiter", ";"}, [](lh::settings &s) { s.delimiter = ';'; }},
    {{"--delimiter=="}, [](lh::settings &s) { s.delimiter = '='; }},
    {{"--no-header"}, [](lh::settings &s) { s.no_header = true; }},
    {{"--columns", "3-5,a"}, [](lh::settings &s) { s.columns = "3-5,a"; }},
    {{"--key", "a,b"}, [](lh::settings &s) { s.key = "a,b"; }},
    {{"--number"}, [](lh::settings &s) { s.number = true; }},
    {{"--label", "a=x\\ny", "--label", "2=p\\\\n\\q", "--label", "b="},
     [](lh::settings &s) {
         // After C++ escaping the arguments are a=x\ny and 2=p\\n\q. In a label, backslash-n
         // becomes a line feed, a doubled backslash becomes one, and an unknown pair such as \q
         // stays whole, so the second ends up as p, backslash, n, backslash, q. The text after the
         // = may be empty, as in b=.
         s.labels = {"a=x\ny", "2=p\\n\\q", "b="};
     }},
    {{"--title", "One", "--title=Two=2"},
     [](lh::settings &s) {
         // A repeatable option gathers its values in the order given, whichever form each takes.
         // Only the first = parts name from value, so --title=Two=2 yields Two=2.
         s.titles = {"One", "Two=2"};
     }},
    {{"--footnote", "a\\nb", "--footnote", "c"},
     [](lh::settings &s) {
         // Unlike a label, a footnote keeps backslash-n as the two characters typed.
         s.footnotes = {"a\\nb", "c"};
     }},
    {{"--by", "region"}, [](lh::settings &s) { s.by = "region"; }},
    {{"--sum", "1,4"}, [](lh::settings &s) { s.sum = "1,4"; }},
    {{"--count"}, [](lh::settings &s) { s.count = true; }},
    {{"--encoding", "latin-1"}, [](lh::settings &s) { s.encoding = "latin-1"; }},
    {{"--missing", "NA,NULL"},
     [](lh::settings &s) {
         // One argument is split at its commas into separate words.
         s.missing = {"NA", "NULL"};
     }},
    {{"--ragged", "pad"}, [](lh::settings &s) { s.pad_short_rows = true; }},
    {{"--ragged=refuse"}, [](lh::settings &) {}},
    // An option's own words in any case, kept as the word itself.
    {{"--encoding", "UTF-8"}, [](lh::settings &) {}},
    {{"--encoding", "Latin-1"}, [](lh::settings &s) { s.encoding = "latin-1"; }},
    {{"--encoding=UTF-16"}, [](lh::settings &s) { s.encoding = "utf-16"; }},
    {{"--format", "HTML"}, [](lh::settings &s) { s.format = "html"; }},
    {{"--format=Markdown"}, [](lh::settings &s) { s.format = "markdown"; }},
    {{"--ragged", "PAD"}, [](lh::settings &s) { s.pad_short_rows = true; }},
    {{"--ragged", "Refuse"}, [](lh::settings &) {}},
    {{"--delimiter", "TAB"}, [](lh::settings &s) { s.delimiter = '\t'; }},
    // One letter is a byte, as written.
    {{"--delimiter", "T"}, [](lh::settings &s) { s.delimiter = 'T'; }},
    // Names and words of the table are data: kept as written.
    {{"--missing", "NA,Null"},
     [](lh::settings &s) {
         s.missing = {"NA", "Null"};
     }},
    {{"--share", "Rain"}, [](lh::settings &s) { s.share = "Rain"; }},
    {{"--max-width", "12"}, [](lh::settings &s) { s.max_width = 12; }},
    {{"--cut"}, [](lh::settings &s) { s.cut = true; }},
    {{"--block-rows", "10"}, [](lh::settings &s) { s.block_rows = 10; }},
    {{"t.csv"}, [](lh::settings &s) { s.input = "t.csv"; }},
    {{"-"}, [](lh::settings &s) { s.input = "-"; }},
    {{"a.csv", "--trace", "-", "c.csv"},
     [](lh::settings &s) {
         // The first file name fills input and later ones go to more_inputs in order. An option
         // between them doesn't end the list, and "-" counts as a file name like the others.
         s.input = "a.csv";
         s.more_inputs = {"-", "c.csv"};
         s.trace = true;
     }},
    {{"--", "-x.csv", "--", "--trace"},
     [](lh::settings &s) {
         // Only the first -- ends the options. After it everything is a file name, even a second
         // -- and --trace, so trace stays off here.
         s.input = "-x.csv";
         s.more_inputs = {"--", "--trace"};
     }},
};

// Both settings start from the same defaults. One is filled by the parser and the other by the
// case, and equal text then proves the right field moved and the other listed ones didn't.
TEST(options, each_fills_its_setting_and_nothing_else) {
    for (const good_case &c : good_cases) {
        SCOPED_TRACE(shown(c.args));
        lh::settings got, want;
        std::string error;
        // A refused line ends the whole test here, since comparing half-filled settings would say
        // nothing. The parser's message is printed with the failure.
        ASSERT_TRUE(parse(c.args, got, error)) << error;
        EXPECT_EQ(error, "");
        c.want(want);
        EXPECT_EQ(fields_of(got), fields_of(want));
    }
}

// A command line that must be refused. What the settings hold after a refusal is not checked.
struct bad_case {
    std::vector<const char *> args;
    const char *error; // the whole message
};

// Messages quote the argument as typed, even where words match in any case: "PDF" is reported as
// PDF. Number cases sit just outside the range, 0 and 1000001, or have a sign, a space or a
// trailing letter. A flag given a value, such as --trace=1, is reported as an unknown option with
// the whole argument.
const bad_case bad_cases[] = {
    {{"--colour"}, "unknown option: --colour"},
    {{"--colour=red"}, "unknown option: --colour=red"},
    {{"-x"}, "unknown option: -x"},
    {{"---"}, "unknown option: ---"},
    {{"-h=1"}, "unknown option: -h=1"},
    {{"--trace=1"}, "unknown option: --trace=1"},
    {{"--=x"}, "unknown option: --=x"},
    {{"--help=x"}, "unknown option: --help=x"},
    {{"--share"}, "--share needs a value"},
    {{"--title"}, "--title needs a value"},
    {{"--share="}, "--share has an empty value"},
    {{"--label", ""}, "--label has an empty value"},
    {{"--share", "a", "--share=b"}, "--share is given twice"},
    {{"--output", "a", "--output", "a"}, "--output is given twice"},
    {{"--block-rows", "5", "--block-rows", "6"}, "--block-rows is given twice"},
    // The second is refused before its value is looked at.
    {{"--page-lines", "3", "--page-lines", "0"}, "--page-lines is given twice"},
    {{"--page-lines", "0"},
     "bad number for --page-lines: \"0\" (a whole number from 1 to 1000000)"},
    {{"--line-width=12x"},
     "bad number for --line-width: \"12x\" (a whole number from 1 to 1000000)"},
    {{"--max-width", "1000001"},
     "bad number for --max-width: \"1000001\" (a whole number from 1 to 1000000)"},
    {{"--block-rows", "+5"},
     "bad number for --block-rows: \"+5\" (a whole number from 1 to 1000000)"},
    {{"--page-lines", " 5"},
     "bad number for --page-lines: \" 5\" (a whole number from 1 to 1000000)"},
    {{"--options", "rlx"}, "bad --options: \"rlx\" (letters r and l)"},
    {{"--format", "pdf"}, "--format: \"pdf\" is not text, html or markdown"},
    {{"--format", "PDF"}, "--format: \"PDF\" is not text, html or markdown"},
    {{"--delimiter", "ab"},
     "--delimiter takes one byte or the word tab, not a quote or a line end: \"ab\""},
    {{"--delimiter", "\""},
     "--delimiter takes one byte or the word tab, not a quote or a line end: \"\"\""},
    {{"--label", "=x"}, "--label takes NAME=TEXT: \"=x\""},
    {{"--label", "b"}, "--label takes NAME=TEXT: \"b\""},
    {{"--ragged", "fill"}, "bad value for --ragged: \"fill\" (pad or refuse)"},
    {{"--encoding", "utf-32"}, "bad value for --encoding: \"utf-32\" (utf-8, utf-16 or latin-1)"},
    {{"--encoding", "UTF-32"}, "bad value for --encoding: \"UTF-32\" (utf-8, utf-16 or latin-1)"},
    {{"--ragged", "Fill"}, "bad value for --ragged: \"Fill\" (pad or refuse)"},
    {{"--delimiter", "TABS"},
     "--delimiter takes one byte or the word tab, not a quote or a line end: \"TABS\""},
    // The module's option letters are not words.
    {{"--options", "RL"}, "bad --options: \"RL\" (letters r and l)"},
    {{"--missing", "NA,,"},
     "--missing: an empty word in \"NA,,\" (empty fields are missing already)"},
    {{"--missing", ",NA"},
     "--missing: an empty word in \",NA\" (empty fields are missing already)"},
    {{""}, "an empty file name"},
    {{"--", ""}, "an empty file name"},
    {{"-", "a.csv", "-"}, "standard input (\"-\") is given twice"},
    // The first fault is the one told.
    {{"--colour", "--share"}, "unknown option: --colour"},
    {{"--page-lines", "0", "--colour"},
     "bad number for --page-lines: \"0\" (a whole number from 1 to 1000000)"},
};

// Uses EXPECT throughout, so one wrong message doesn't hide the cases after it.
TEST(options, a_bad_line_is_refused_with_its_message) {
    for (const bad_case &c : bad_cases) {
        SCOPED_TRACE(shown(c.args));
        lh::settings s;
        std::string error;
        EXPECT_FALSE(parse(c.args, s, error));
        // error is a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(error, c.error);
    }
}

// Names and aliases go into one set, so an alias that repeats another option's name fails just as
// two equal names do.
TEST(options, each_is_named_once) {
    std::set<std::string> names;
    for (const lh::option_section &section : lh::option_sections())
        for (const lh::option &o : section.options) {
            SCOPED_TRACE(o.name);
            EXPECT_EQ(std::string(o.name).compare(0, 2, "--"), 0);
            EXPECT_TRUE(names.insert(o.name).second);
            // An option without an alias holds a null pointer, which must not reach the set, as a
            // std::string can't be made from null.
            if (o.alias) {
                EXPECT_TRUE(names.insert(o.alias).second);
            }
            EXPECT_TRUE(o.help && *o.help);
            // A flag given again changes nothing: only values are counted.
            EXPECT_FALSE(o.repeatable && !o.argument);
            // Compares addresses: find_option must return the table's own entry, not a copy, so
            // option_sections has to give out the same storage on every call.
            EXPECT_EQ(lh::find_option(o.name), &o);
        }
    EXPECT_EQ(lh::find_option("--colour"), nullptr);
}

// One cursor, at, moves only forward through the help lines for all sections and options. A
// heading or option printed out of the table's order is therefore passed over and reported as not
// found.
TEST(options, help_shows_each_in_its_section_within_76_columns) {
    const std::vector<std::string> lines = lines_of(lh::usage_text());
    for (const std::string &line : lines)
        EXPECT_LE(line.size(), 76u) << line;
    size_t at = 0; // options are listed in the table's order
    for (const lh::option_section &section : lh::option_sections()) {
        while (at < lines.size() && lines[at] != std::string(section.heading) + ":")
            at++;
        // Has to stop the test, because the code below indexes lines[at].
        ASSERT_LT(at, lines.size()) << "no heading " << section.heading;
        for (const lh::option &o : section.options) {
            // The start of the option's help line: two spaces, the alias and a comma if there is
            // one, the name, then the argument if it takes one. Alias -h, name --help and no
            // argument give "  -h, --help".
            std::string head = "  " + std::string(o.alias ? o.alias + std::string(", ") : "") +
                               o.name + (o.argument ? std::string(" ") + o.argument : "");
            // The space after head is part of the match, so a longer name that begins the same way
            // isn't taken for this one, and the description has to start on the same line.
            while (at < lines.size() && lines[at].compare(0, head.size() + 1, head + " ") != 0)
                at++;
            ASSERT_LT(at, lines.size()) << "--help does not show " << head;
            // The first word of the description follows.
            const std::string first = lh::description(o).substr(0, lh::description(o).find(' '));
            // The search begins past head, so that a word of the option's own name or argument
            // can't pass for the description. A description of one word has no space, and substr
            // then takes all of it.
            EXPECT_NE(lines[at].find(first, head.size()), std::string::npos) << lines[at];
        }
    }
}

// Text as troff prints it: backslashes and hyphens literal, and no line
// taken for a request.
std::string troff_text(const std::string &text) {
    // For example, --no-header becomes \-\-no\-header.
    std::string out;
    for (char c : text)
        out += c == '\\' ? "\\e" : c == '-' ? "\\-" : std::string(1, c);
    return out;
}

// `text` as lines of a page's source, as long as fit in 78 columns.
std::string troff_paragraph(const std::string &text) {
    std::string out, line;
    // The text is escaped before it is split, so the 78 columns count the source as written,
    // escapes included, not the narrower printed text.
    std::istringstream words(troff_text(text));
    for (std::string word; words >> word;) {
        // The 1 is the joining space: a line of 70 takes a word of 7, making 78, but not one of 8.
        // A word longer than 78 is never cut and gets a line to itself.
        if (!line.empty() && line.size() + 1 + word.size() > 78) {
            out += line + "\n";
            line.clear();
        }
        // Only a word that opens a line can be read as a request, so only there does a leading dot
        // or quote get \&, which prints nothing. The stream never yields an empty word, so word[0]
        // exists.
        if (!line.empty())
            line += " " + word;
        else
            line = (word[0] == '.' || word[0] == '\'' ? "\\&" : "") + word;
    }
    return out + line + "\n";
}

// The manual page's OPTIONS section, made from the table: each option's
// names in bold and its argument in italics, then the words of --help.
std::string manual_options() {
    // The result is compared byte for byte with the page, so any change to spacing, breaks or font
    // marks here needs the page updated with it.
    std::string out;
    bool first = true;
    for (const lh::option_section &section : lh::option_sections()) {
        // The first section is the list itself; the others are parts of it.
        if (!first) {
            std::string heading = section.heading;
            // The cast matters because toupper is undefined for a negative char. The heading must
            // not be empty, since its first letter is overwritten.
            heading[0] = (char)toupper((unsigned char)heading[0]);
            out += ".SS " + heading + "\n";
        }
        first = false;
        for (const lh::option &o : section.options) {
            // An entry with alias -h, name --help and no argument gives .TP, then \fB\-h\fR,
            // \fB\-\-help\fR on one line, then the filled description.
            out += ".TP\n";
            if (o.alias)
                out += "\\fB" + troff_text(o.alias) + "\\fR, ";
            out += "\\fB" + troff_text(o.name) + "\\fR";
            if (o.argument)
                out += " \\fI" + troff_text(o.argument) + "\\fR";
            out += "\n" + troff_paragraph(lh::description(o));
        }
    }
    return out;
}

// The manual page is kept in the source tree; ctest names it.
TEST(options, the_manual_lists_them_as_the_table_does) {
    const char *path = std::getenv("LUMZPRLS_MANUAL_PAGE");
    // Must come before the stream is opened, as path can't be null there. A run outside ctest has
    // to set the variable itself.
    ASSERT_NE(path, nullptr) << "LUMZPRLS_MANUAL_PAGE names docs/listing-host.1";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << path;
    // Read in binary so line ends are compared as stored. The braces matter: with parentheses this
    // would declare a function.
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The newlines on both sides tie the match to a whole line, so the words elsewhere in the page
    // don't count.
    const std::string opening = "\n.SH OPTIONS\n";
    const size_t start = page.find(opening);
    ASSERT_NE(start, std::string::npos) << "no OPTIONS section in " << path;
    const size_t body = start + opening.size();
    // The next .SH heading closes the section, while the .SS headings inside it don't. Another
    // section must therefore follow OPTIONS.
    const size_t end = page.find("\n.SH ", body);
    ASSERT_NE(end, std::string::npos);
    const std::string want = manual_options();
    // The + 1 keeps the newline that ends the section's last line, as the generated text ends with
    // one too.
    const std::string got = page.substr(body, end + 1 - body);
    if (got != want) {
        // The page as it should be, to copy over the one in the tree.
        const std::string fixed = page.substr(0, body) + want + page.substr(end + 1);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the failure is reported. Everything outside the OPTIONS section is
        // copied unchanged.
        std::ofstream("listing-host.1", std::ios::binary) << fixed;
        ADD_FAILURE() << "the manual's options are not the table's: the page with them is "
                         "listing-host.1 in the test's working folder "
                         "(build/PRESET/tests/listing-host), to copy over "
                      << path;
    }
}

} // namespace
