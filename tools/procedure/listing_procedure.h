// The listing of one table, as its steps: survey the table, choose what it
// shows, load the module, then list it through the module (module_listing).
// Each step that fails says why in `error` and ends the listing with its
// exit status; nothing is printed before the module's pages.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_LISTING_PROCEDURE_H
#define LUMZPRLS_TOOLS_PROCEDURE_LISTING_PROCEDURE_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/image.h"
#include "host/process.h"
#include "procedure/command_line.h"
#include "procedure/list_table.h"
#include "procedure/listing_choice.h"
#include "procedure/row_source.h"
#include "procedure/sort_keys.h"
#include "reference_host/page_writer.h"
#include "survey/chunked_rows.h"
#include "survey/survey.h"

namespace lh {

class listing_procedure {
  public:
    // `table`, when not null, is the table as a UTF-8 file, listed in blocks
    // of s.block_rows rows; `text` is then unused.
    listing_procedure(const settings &s, std::string text, FILE *table, const listing_sink &out,
                      std::string &error, const std::function<void(host::process &)> &adjust);
    listing_procedure(const listing_procedure &) = delete;
    listing_procedure &operator=(const listing_procedure &) = delete;

    // The steps in turn; an exit status.
    int run();

  private:
    friend class module_listing;

    int survey();      // the table's columns and rows, whole or chunk by chunk
    int read_order();  // the columns of --sort, by the table's own headings
    int choose();      // the columns shown, keys, groups, sums, share, labels
    int load_module(); // the host, traced if asked, and the module's image
    int order_rows();  // where the listing reads its rows: as they stand, or sorted
    // The module's pages need a row list: a table of no rows is its headings.
    int list_rows();
    int list_headings_only();
    // After a listing that showed a byte that is not UTF-8: where the first
    // lies, for the note.
    void note_not_utf8();

    const settings &s;
    std::string text; // the whole table; empty in blocks
    FILE *table;      // the table in blocks, or null
    const listing_sink &out;
    std::string &error;
    const std::function<void(host::process &)> &adjust;

    table_shape t;
    std::unique_ptr<chunked_rows> blocks; // the table's chunks, in blocks
    shown_columns shown;
    int n = 0;                   // the listing's variables
    std::vector<column> columns; // by variable, element 0 unused
    host::process host;
    std::unique_ptr<host::image> image;
    std::unique_ptr<row_order> order; // of --sort, or null
    std::unique_ptr<row_source> rows; // what the passes read; null: the whole table as it stands
};

// The listing's name on its pages: the table's file name, or "(stdin)".
std::string listing_title(const settings &s);
// How the reference host draws the pages of `t` as `s` and `shown` choose,
// into `out`.
page_setup page_setup_for(const settings &s, const shown_columns &shown, const table_shape &t,
                          const listing_sink &out);

// The module has returned: an exception a routine kept while it ran (it
// cannot cross the module's frames) goes on now.
[[noreturn]] void rethrow_pending(host::process &host);
inline void take_pending(host::process &host) {
    if (host.pending_exception)
        rethrow_pending(host);
}

} // namespace lh

#endif
