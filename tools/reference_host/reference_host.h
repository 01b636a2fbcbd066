// Reference behaviour for every routine the module calls, one member function
// a routine, registered from one table. Each answers from one of three parts:
// the value store (value_store.h), which keeps typed values under nonzero
// handles; the layout (layout.h), which measures the columns and spreads them
// over panels with the key columns repeated on each; and the page writer
// (page_writer.h), which opens and ends pages and hands each row to the
// format's renderer. A deferred "share of total" column is kept here.
// listing-host runs on it; a host writer can read it as a worked example. A
// test may still replace any one routine with process::on after they are
// registered.
#ifndef LUMZPRLS_TOOLS_REFERENCE_HOST_REFERENCE_HOST_H
#define LUMZPRLS_TOOLS_REFERENCE_HOST_REFERENCE_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/call.h"
#include "host/listing.h"
#include "host/process.h"
#include "reference_host/layout.h"
#include "reference_host/page_writer.h"
#include "reference_host/value_store.h"
#include "survey/decimal.h"
#include "survey/survey.h"

namespace lh {

using host::call;
using host::listing;
using host::process;
using host::routine;
using host::routine_fn;

// Status bit that the reference routines leave when they fail.
enum : uint8_t { status_host_failed = 0x02 };

// Everything a reference host is set up with.
struct host_setup {
    page_setup pages;
    // Lent texts and small whole numbers kept in their handles, not in the
    // store (value_store). Traces keep counting handles from 1. Not with a
    // deferred variable of numbers shown as written: the replay turns its
    // stored texts into shares.
    bool compact_handles = false;
    // A table listed as several listings (in blocks) keeps each deferred
    // variable's total running from one listing to the next: the host
    // starts a total where it wants (set_deferred_total), and may give one
    // ahead of a finish, for rows it has not captured in this listing.
    bool deferred_running = false;
    // What the capture read (field_read) is taken on trust: a text stored
    // from its field has the field's size, and, with compact handles, a
    // real or 64-bit number stored as the one read from its lent field is
    // kept as where its digits lie and shown from them. The pages are the same bytes
    // either way.
    bool from_fields = false;
};

// Where the capture read a row's text, real or 64-bit number for a
// variable, its size, and for a number the bits it read: a text stored
// from the same bytes has that size; a number stored with these bits is
// the value the field wrote.
struct field_read {
    const char *field = nullptr;
    uint32_t size = 0;
    uint64_t bits = 0;
};

class reference_host {
  public:
    // Registers the routines on `host` for listing `l`; `columns` describes
    // variables 1 to n (element 0 is unused), as the survey made them. One
    // instance serves one listing at a time. It sets the context's output
    // callback to null, so every flush goes through flush_output.
    reference_host(process &host, listing &l, std::vector<column> columns, host_setup setup);
    reference_host(const reference_host &) = delete;
    reference_host &operator=(const reference_host &) = delete;

    // Readies the store for another listing of the same columns: the values
    // and widths of the last are forgotten; pages go on counting.
    void begin_listing();
    // The same for a listing of other columns, such as some panels of a
    // wider one: `columns` describes its variables as the constructor's do.
    void begin_listing(std::vector<column> columns);
    // Widths by variable fixed ahead of the listing; empty, finish_measure
    // takes them from the stored values.
    void fix_widths(std::vector<int32_t> widths) { layout_.fix_widths(std::move(widths)); }
    // The listing makes panels first + 1 to first + its own of a layout of
    // `of` panels in all (0: the listing's own count); rows are counted as
    // listed in the last of them.
    void as_panels_of(int32_t first, int32_t of) { pages_.as_panels_of(first, of); }
    // A line under the page line of every page, naming the group listed.
    void set_group_line(const std::string &line) { pages_.set_group_line(line); }
    decimal_sum deferred_total(int variable) const { return sums_[variable]; }
    void set_deferred_total(int variable, const decimal_sum &total) { sums_[variable] = total; }
    void reserve(size_t values, size_t wide = 0) { store_.reserve(values, wide); }
    void lend(const char *bytes, size_t size) { store_.lend(bytes, size); }
    // By variable, for the capture to fill for its texts and reals before
    // it enters the module; the store of each takes it, once.
    field_read *fields_read() { return fields_.data(); }
    // After the last listing: ends the last page and closes the document,
    // handed over as a flush would; false when the sink refused it.
    bool end_document() { return pages_.end_document(); }
    void clear_messages() { messages_.clear(); }

    // The handle a host keeps in a descriptor (access 3) for an empty field.
    uint32_t missing_handle() const { return store_.missing_handle(); }
    uint32_t empty_handle() const { return store_.empty_handle(); }
    // The panels the layout makes of the listing's variables when each is
    // as wide as its heading or as `at_least` says, whichever is wider.
    size_t panels_at(const std::vector<int32_t> &at_least) const;
    // What the listing made.
    const std::vector<std::vector<int>> &panels() const { return layout_.panels(); } // keys first
    const std::vector<int32_t> &widths() const { return layout_.widths(); }          // by variable
    const std::vector<std::string> &messages() const { return messages_; } // host_message texts
    const std::string &sink_error() const { return pages_.sink_error(); }
    // Rows written in the last panel (or as whole single-pass blocks) so far.
    long rows_listed() const { return pages_.rows_listed(); }
    const std::string &output() const { return pages_.output(); } // without a sink
    // Text rows put straight from the store (page_writer::set_in_place).
    void set_in_place(bool on) { pages_.set_in_place(on); }
    long rows_in_place() const { return pages_.rows_in_place(); }

  private:
    // The routines called for every row take their own parameters, so that
    // a call made directly reaches them with nothing in between (`entry`);
    // the rest read the recorded call.
    struct named_routine {
        routine id;
        routine_fn fn;
        void *entry;
    };
    static const named_routine routines[];
    template <int32_t (reference_host::*F)(call &)> static int32_t bound(void *self, call &c);
    void register_routines();
    int32_t entry_check(listing_context *ctx, const char *entry_name);
    int32_t host_message(call &c);
    // store_char and store_text
    int32_t store_bytes(listing_context *ctx, int32_t index, const void *ref, uint32_t length);
    int32_t store_double(listing_context *ctx, int32_t index, uint64_t bits, uint32_t length);
    int32_t store_int(listing_context *ctx, int32_t index, int32_t number);
    int32_t store_int64(listing_context *ctx, int32_t index, uint64_t number);
    // The two above; a 32-bit number takes no 64-bit steps.
    template <class Whole> int32_t store_whole(int32_t index, Whole number);
    uint32_t written_handle(int32_t index, uint64_t bits); // 0: store the double
    int32_t deferred_begin(call &c);
    int32_t deferred_row_end(call &c);
    int32_t deferred_finish(call &c);
    int32_t deferred_replay_row(call &c);
    int32_t deferred_replay_end(call &c);
    int32_t finish_prepare(call &c);
    int32_t finish_measure(call &c);
    int32_t finish_layout(call &c);
    int32_t finish_emit(call &c);
    int32_t row_line_count(listing_context *ctx, int32_t panel);
    int32_t page_prepare(listing_context *ctx, int32_t lines);
    int32_t write_row(listing_context *ctx, int32_t panel, int32_t row_tag);
    int32_t flush_output(uint32_t output_handle);

    bool index_ok(int32_t index) const;           // a store's variable is one of the listing's
    bool panel_ok(int32_t panel) const;           // 0, or one of the layout's panels
    int32_t keep(int32_t index, uint32_t handle); // in the store's variable's descriptor
    int32_t fail(); // marks the context failed and gives a failure result
    // A deferred variable's values are stored: the replay rewrites them.
    bool deferred(int variable) const {
        return variable > 0 && variable <= listing_.ctx.variable_count &&
               listing_.ctx.variables[variable].deferral < 0;
    }

    process &host_;
    listing &listing_;
    const bool deferred_running_;
    const bool from_fields_, compact_;
    std::vector<column> columns_; // the store and the layout read them
    value_store store_;
    layout layout_;
    page_writer pages_;
    std::vector<decimal_sum> sums_;  // deferred variables' exact totals
    std::vector<field_read> fields_; // by variable
    std::vector<int> deferred_;      // variables with a negative deferral
    std::vector<std::string> messages_;
};

// The pages of a table with headings and no rows, which the module's pages,
// drawn from its row list, never give: the headings laid out as a listing
// of `columns` lays them out, on the pages a listing of one row would have
// (`single_pass`: one page, the keys in the first panel only; else a page a
// panel, each with its keys), under the option letters `options` (r, l) the
// finish would be handed. False, with `error` the reason, when the sink
// refused them.
bool headings_page(page_setup setup, std::vector<column> columns, const std::string &options,
                   bool single_pass, std::string &error);

} // namespace lh

#endif
