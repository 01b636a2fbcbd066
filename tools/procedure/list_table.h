// listing-host's listing: a CSV table as a paged listing through the module.
// The steps are functions so that a test can drive them without a process.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_LIST_TABLE_H
#define LUMZPRLS_TOOLS_PROCEDURE_LIST_TABLE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "host/image.h"
#include "host/process.h"
#include "procedure/command_line.h"

namespace lh {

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
// The same in blocks of s.block_rows rows, each a listing of its own, the
// table read from `table` (a UTF-8 file that can be read again) a chunk at
// a time, so memory does not grow with it.
int run_listing(const settings &s, FILE *table, const listing_sink &out, std::string &error,
                const std::function<void(host::process &)> &adjust = {});
// The same, the whole listing in `listing` (left empty on failure).
int run_listing(const settings &s, std::string text, std::string &listing, std::string &error,
                const std::function<void(host::process &)> &adjust = {});

// A module image is a path like any file argument: a bare name is in the
// current folder, never looked up on the system's library path.
std::string image_path(const std::string &name);

} // namespace lh

#endif
