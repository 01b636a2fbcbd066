// listing-host's command line: the settings it gives, how they are read,
// and the exit statuses the program reports.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_COMMAND_LINE_H
#define LUMZPRLS_TOOLS_PROCEDURE_COMMAND_LINE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lh {

struct settings {
    int32_t page_lines = 20;
    int32_t line_width = 80;
    bool single_pass = false;
    bool trace = false;
    bool help = false;
    bool has_options = false;
    std::string options; // handed to the module's finish when has_options
    std::string share;   // column whose share of its total is added
    std::string image;   // module image; empty: the one beside the program
    std::string output;  // file for the listing; empty: standard output
    std::string input;   // the table; "-" or none given: standard input
    // How the listing is drawn: "text", "html" or "markdown"; empty, the
    // --output name's ending chooses (.html, .md), else text.
    std::string format;
    // Tables as they come.
    bool version = false;
    std::vector<std::string> missing;     // fields equal to one of these are missing values
    bool pad_short_rows = false;          // --ragged pad
    std::string encoding = "utf-8";       // utf-8, utf-16 or latin-1
    int32_t max_width = 0;                // widest cell line, 0 for no limit
    bool cut = false;                     // a wider cell ends in an ellipsis instead of wrapping
    std::vector<std::string> more_inputs; // tables listed after `input`, in order
    // Rows in a block, each block a listing of its own in fixed memory;
    // 0 for one listing of the whole table.
    int32_t block_rows = 0;
    // How the table is written beyond its separator.
    int32_t skip_lines = 0; // lines before the header, not read
    char comment = 0;       // a line opening with it is no record; 0: none
    char escape = 0;        // it makes the byte after it field text; 0: none
    bool trim = false;      // spaces and tabs around a field are no part of it

    // How the table is read and which of it is shown, under which headings.
    char delimiter = 0; // 0: a comma, or a tab for a name ending .tsv
    bool no_header = false;
    bool number = false;                // a first key column of row numbers
    std::string columns;                // the columns shown, in order; empty: all
    std::string key;                    // the columns opening every panel
    std::vector<std::string> labels;    // NAME=TEXT, TEXT with its line breaks
    std::vector<std::string> titles;    // lines opening every page
    std::vector<std::string> footnotes; // lines ending every page
    std::string by;                     // columns whose runs of equal values are groups
    std::string sort;                   // columns the rows are ordered by, "-" descending
    std::string sum;                    // columns totalled after each group and at the end
    bool count = false;                 // rows counted on each total line
    // Told now and then, while rows are captured and written, how many were
    // read and listed of how many in all, in pass `pass` (from 1) of
    // `passes`: in blocks the rows are read again for each pass that
    // measures, and listed in the last.
    std::function<void(long read, long listed, long rows, int pass, int passes)> progress;
    // Panels from which a listing's panels are each listed again on their
    // own (0: never). The pages are the same bytes either way; below about
    // 45 panels, capturing the rows again costs more than it saves.
    int32_t split_panels = 48;
    // Small values kept in their handles (off, every value is stored, as a
    // trace shows it). The pages are the same bytes either way.
    bool compact_handles = true;
    // Values kept and measured from what the capture knows of the fields
    // they were read from: a text's size, a real's written digits (off,
    // from the stored bytes and doubles alone). The pages are the same
    // bytes either way.
    bool from_fields = true;
    // What a reader should know of a listing that succeeded (a table that
    // may be in another encoding), for standard error once the run has; no
    // notes are made without it.
    std::vector<std::string> *notes = nullptr;
};

// The separator the table is read with.
char table_delimiter(const settings &s);

// 1 is also running out of memory; 2 is a bad option, bad input, or a file
// that cannot be read or written.
enum exit_status { exit_ok = 0, exit_module_failed = 1, exit_bad_input = 2 };

// Reads the command line through the table of options (procedure/options.h);
// on a bad option returns false with `error` set.
bool parse_arguments(int argc, char **argv, settings &s, std::string &error);

// What --help prints: the options as the table describes them, between the
// rules that hold for all of them.
std::string usage_text();

} // namespace lh

#endif
