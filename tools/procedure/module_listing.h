// A surveyed table listed through the module: its variables described, each
// row captured, then the listing finished, paged out and released, once for
// the table or once a group or block. In blocks the rows are gone through
// first to measure, so that every block of a group has the group's widths;
// a wide listing is listed again panel by panel.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_MODULE_LISTING_H
#define LUMZPRLS_TOOLS_PROCEDURE_MODULE_LISTING_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/listing.h"
#include "host/process.h"
#include "procedure/field_widths.h"
#include "procedure/listing_procedure.h"
#include "procedure/row_source.h"
#include "procedure/totals.h"
#include "reference_host/reference_host.h"
#include "survey/decimal.h"

namespace lh {

class module_listing {
  public:
    // Describes the variables and sets up the host for the listing of `p`,
    // its table surveyed, its columns chosen and its module loaded.
    explicit module_listing(listing_procedure &p);
    module_listing(const module_listing &) = delete;
    module_listing &operator=(const module_listing &) = delete;

    // The passes over the rows, in blocks those that measure first; an
    // exit status.
    int run();
    // How many: in blocks, with a share or without.
    static int passes_over_rows(bool in_blocks, bool share);

  private:
    // Describing the variables, once for the listing and again for each
    // panel of a wide one.
    void set_up_variables();
    host_setup reference_setup(const listing_sink &out);
    void set_up_reference_host();
    void describe(variable_descriptor &d, int v);
    void use_map(const std::vector<int> &m);

    // The passes. In blocks, each block is first measured from its fields,
    // and the widest width of each variable kept for the pages; a share's
    // total is the whole group's, so with one the share column is measured
    // once more with that total.
    enum class pass { measure, measure_shares, list };
    int measure_blocks();
    int pass_over_rows(pass p);
    int list_pass();
    template <typename Next, typename Capture> int list_rows(Next next_row, Capture capture);
    // Whether this pass captures the whole table's rows straight from the
    // packed text: no source, groups, totals or panels want them whole.
    bool walks_packed() const;
    // Groups and blocks: where a listing starts, and with it a group.
    bool starts_group(int32_t tag) const;
    int start_listing(int32_t tag, bool new_group);
    void start_group();

    // Capturing rows and total rows.
    int capture_read_row(int32_t tag);
    // The same row in a pass that measures: measured, not captured.
    int measure_read_row(int32_t tag);
    int measure_fields(int32_t tag);
    void measure_share(int32_t tag);
    void measure_share(std::string_view field, const decimal_sum &total);
    int32_t capture_row(const std::string_view *fields, const int *at, int32_t tag);
    LH_NUMBERS int32_t capture_packed(packed_rows &in, int32_t tag);
    bool capture_text(variable_descriptor &d, field_read &r, int v, const char *f, size_t size,
                      int32_t tag);
    int32_t capture_total(bool all_rows);
    bool total_cell(int v, bool all_rows, long rows);
    void measure_totals(bool group_ends, bool last);
    void measure_total(bool all_rows);
    void total_label(bool all_rows, long rows, std::string &cell) const;
    int capture_totals(bool group_ends, bool last);
    int capture_failed(const std::string &what);
    bool too_tall(int v, int32_t tag);

    // Ending a listing: measured, or finished, paged out and released.
    // A group (or the whole table, without --by) of more than one block has
    // the widths of its widest block, and its share total, kept from the
    // passes that measure; a group of one block is measured by its own
    // listing, as without blocks.
    struct long_group {
        std::vector<int32_t> widths;
        decimal_sum share_total;
        int32_t first_tag, last_tag; // its rows
    };
    int end_listing(bool group_ends, bool last);
    long_group *long_group_of(bool group_ends);
    int measure(bool group_ends, bool last);
    int finish_page_out_release(bool last);
    // The wide split: a listing that may split keeps its rows' fields and
    // is laid out from them; split, each panel is listed as a listing of
    // its own, else the kept rows are captured whole.
    int keep_read_row(int32_t tag);
    int lay_out_kept(bool group_ends, bool last);
    int capture_kept();
    int list_panels(bool group_ends, bool last);
    int list_panel(int32_t p, bool group_ends, bool last);

    // What the module's calls said.
    int report(int32_t result, bool quiet = false);
    void end_document(int32_t result, bool last);
    void tell_progress(long listed) const;
    void to_mark();
    // One call into the module, then on with a routine's failure.
    template <typename Entry, typename... A> int32_t enter(Entry entry, A... args) {
        const int32_t result = (image.*entry)(&l.ctx, args...);
        take_pending(host);
        return result;
    }

    // The procedure's table, choice and module.
    const settings &s;
    const table_shape &t;
    const shown_columns &shown;
    const int n;
    const std::vector<column> &columns;
    host::process &host;
    const host::image &image;
    const std::string &text;
    chunked_rows *const blocks; // in blocks; the rows come from `rows`
    // Where the passes read rows: in blocks, or sorted; null for the whole
    // table as it stands, which list_pass steps through itself.
    row_source *const rows;
    std::string &error;
    const int share_variable;
    const long most_rows; // rows a listing holds at most: a block's, or the whole table's

    host::listing l;
    // Numbers are put in these for the module to read; text cells point
    // into the table itself.
    std::vector<uint64_t> numbers;
    int tag_variable = 0; // shown from the row tag the module hands back
    // Listing variable k shows variable map[k] of the table's listing
    // (element 0 unused): the table's own maps each to itself, a listing
    // of some of its panels to those panels' variables.
    std::vector<int> all, panel_map;
    const std::vector<int> *map = &all;
    reference_host ref;

    std::vector<std::string> fitted; // cells wider than --max-width, as shown
    std::vector<char> fits_cells;    // by variable: its cells are fitted
    std::string refused;             // why a row was refused before its capture
    // Variable v's field is fields[at[v - 1]]: a row as read, through the
    // shown columns' field numbers, or a kept row, through `in_order`.
    std::vector<int> in_order;
    // By field of the table: the variable that shows it (0: none), for a
    // capture from the packed text, which needs them in field order.
    std::vector<int> field_variable;
    bool fields_in_order = true;
    totals sums;
    const bool totalled;
    int label_variable = 1;         // the first key not numbering rows, naming a total row
    std::vector<std::string> cells; // a total row's, by variable
    std::vector<int> total_slot;    // by variable: the sum its total cell shows, or -1
    // What a total row's capture changes of each row descriptor.
    struct row_descriptor {
        uint8_t type_code;
        uint32_t length;
        const void *data_ref;
    };
    std::vector<row_descriptor> saved;
    const char *const options;       // handed to the module's finish
    uint32_t mark_a = 0, mark_b = 0; // the pool's, before the first row

    std::vector<std::string_view> row;
    std::vector<std::string> group; // its values outlive the chunk they came from
    std::string group_line;         // the group's name, its room kept from group to group
    // A listing that will not reach split_panels panels is finished in one
    // call; one that may keeps its rows' fields, so that a panel listing
    // captures only its own.
    bool may_split = false;
    std::vector<std::string_view> kept;
    int32_t first_tag = 1, listed_rows = 0; // the listing being captured: its rows from first_tag
    // How a wide listing is laid out, for its panels' listings.
    std::vector<std::vector<int>> split_panels;
    std::vector<int32_t> split_widths;
    decimal_sum split_share_total;

    pass now = pass::list;
    const int pass_count; // over the rows: in blocks, those that measure too
    int passes_done = 0;  // begun, so the number of the one under way
    std::vector<long_group> long_groups;
    size_t long_seen = 0;   // long groups begun in this pass
    long group_blocks = 0;  // blocks of the group listed so far
    field_widths meter;     // what the passes that measure learn
    decimal_sum share_sum;  // the share column's numbers measured since the group began
    size_t share_group = 0; // the long group the share pass is in, or the next
};

} // namespace lh

#endif
