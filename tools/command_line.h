// listing-host's command line: the settings it gives, how they are read,
// and the exit statuses the program reports.
#ifndef LUMZPRLS_TOOLS_COMMAND_LINE_H
#define LUMZPRLS_TOOLS_COMMAND_LINE_H

#include <cstdint>
#include <string>
#include <vector>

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
};

// 1 is also running out of memory; 2 is a bad option, bad input, or a file
// that cannot be read or written.
enum exit_status { exit_ok = 0, exit_module_failed = 1, exit_bad_input = 2 };

// Reads the command line; on a bad option returns false with `error` set.
bool parse_arguments(int argc, char **argv, settings &s, std::string &error);

const char *usage_text();

#endif
