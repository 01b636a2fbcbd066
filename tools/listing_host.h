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
    std::string input;   // the table; empty or "-": standard input
};

enum exit_status { exit_ok = 0, exit_module_failed = 1, exit_bad_input = 2 };

// Reads the command line; on a bad option returns false with `error` set.
bool parse_arguments(int argc, char **argv, settings &s, std::string &error);

const char *usage_text();

// Turns the table `text` into a listing through the module. On success
// `listing` holds the whole listing; otherwise `error` holds one line and
// the result says why. `adjust` runs once the host is set up, before the
// first row, so a test can replace any routine. The text is dropped once
// every row is captured: the value store holds what the listing needs.
int run_listing(const settings &s, std::string text, std::string &listing, std::string &error,
                const std::function<void(host::process &)> &adjust = {});

#endif
