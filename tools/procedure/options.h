// listing-host's options, one row each: the one place an option is named.
// Parsing, --help and the manual page's option list are all made from it.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_OPTIONS_H
#define LUMZPRLS_TOOLS_PROCEDURE_OPTIONS_H

#include <string>
#include <vector>

#include "procedure/command_line.h"

namespace lh {

// Fills an option's setting from its value (nullptr for a flag); false,
// with `error` set, when the value is refused. `name` is the option's.
using option_taker = bool (*)(const char *name, const char *value, settings &s, std::string &error);

struct option {
    const char *name;     // "--page-lines"
    const char *argument; // what the help calls its value ("N"); nullptr: a flag
    const char *help;     // its one description, worded for --help and the manual
    option_taker take;    // nullptr only for "--", which ends the options
    // Each use adds one; a value option given twice is refused otherwise,
    // since the second would silently win.
    bool repeatable = false;
    const char *alias = nullptr; // a short spelling ("-h")
};

struct option_section {
    const char *heading; // "options", "tables as they come"
    std::vector<option> options;
};

// Every option, section by section, in the order --help lists them.
const std::vector<option_section> &option_sections();

// What --help and the manual page say of `o`: its help, and whether it may
// be given again.
std::string description(const option &o);

// The option spelt `name` (or its alias), or nullptr.
const option *find_option(const std::string &name);

} // namespace lh

#endif
