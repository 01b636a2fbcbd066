// listing-host: prints a CSV table as a paged listing through the module.
// The steps are functions so that a test can drive them without a process.
#ifndef LUMZPRLS_TOOLS_LISTING_HOST_H
#define LUMZPRLS_TOOLS_LISTING_HOST_H

#include <cstdint>
#include <functional>
#include <string>

#include "host/host.h"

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
};

// 1 is also running out of memory; 2 is a bad option, bad input, or a file
// that cannot be read or written.
enum exit_status { exit_ok = 0, exit_module_failed = 1, exit_bad_input = 2 };

// Reads the command line; on a bad option returns false with `error` set.
bool parse_arguments(int argc, char **argv, settings &s, std::string &error);

const char *usage_text();

// Receives the listing's text as it is made; returns false, with the
// reason in its third argument, when it cannot take it.
using listing_sink = std::function<bool(const char *, size_t, std::string &)>;

// Turns the table `text` into a listing through the module, handed to `out`
// as it grows; a caller that must print nothing on failure keeps it aside
// until the result is exit_ok. Otherwise `error` holds one line and the
// result says why. `adjust` runs once the host is set up, before the first
// row, so a test can replace any routine. The text is dropped once every row
// is captured: the value store holds what the listing needs. Running out of
// memory, here or in a routine, is exit_module_failed with "out of memory".
int run_listing(const settings &s, std::string text, const listing_sink &out, std::string &error,
                const std::function<void(host::process &)> &adjust = {});
// The same, the whole listing in `listing` (left empty on failure).
int run_listing(const settings &s, std::string text, std::string &listing, std::string &error,
                const std::function<void(host::process &)> &adjust = {});

#endif
