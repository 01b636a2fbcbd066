// Reference behaviour for every routine the module calls: a value store that
// keeps typed values under nonzero handles, a layout that spreads columns over
// panels with the key columns repeated on each, pages with headings, a
// deferred "share of total" column and the output flush. listing-host runs on
// it; a host writer can read it as a worked example. A test may still replace
// any one routine with process::on after they are registered.
#ifndef LUMZPRLS_TOOLS_REFERENCE_HOST_REFERENCE_HOST_H
#define LUMZPRLS_TOOLS_REFERENCE_HOST_REFERENCE_HOST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "rendering/render.h"
#include "survey/decimal.h"
#include "survey/survey.h"

namespace lh {

using host::call;
using host::listing;
using host::process;
using host::routine;
using host::routine_fn;

// A value as the store takes and gives it. The handle of the value at
// position k is k + 1, so no handle is 0.
struct value {
    enum kind_t : uint8_t { missing, integer, real, text, share };
    kind_t kind = missing;
    uint16_t lines = 1;  // text: lines it takes (it may hold line breaks)
    uint32_t length = 0; // text: its bytes
    union {
        int64_t i;
        double f;          // real; share: a fraction of the total
        const char *bytes; // text, as at() gives it
    };
    value() : i(0) {}
    static value integer_value(int64_t i) {
        value v;
        v.kind = integer;
        v.i = i;
        return v;
    }
    static value real_value(double f) {
        value v;
        v.kind = real;
        v.f = f;
        return v;
    }
};

// Status bit that the reference routines leave when they fail.
enum : uint8_t { status_host_failed = 0x02 };

// What a listing's pages are made with, given once.
struct page_setup {
    int32_t line_width = 80;
    std::string title; // opens every page heading when there are no titles
    // Lines in place of `title` above the page line, and lines ending every
    // page (once the listing is over, end_document writes the last page's).
    std::vector<std::string> titles, footnotes;
    int key_count = 1; // variables 1 to key_count open every panel
    // A variable that shows each row's tag, as write_row is handed it, and
    // the largest tag, which sets its width.
    int tag_variable = 0;
    int32_t largest_tag = 0;
    // Draws the pages and rows in a format other than terminal text; unset,
    // the text listing. The module's calls are the same either way.
    std::unique_ptr<page_renderer> renderer;
    // Where the listing's text goes as it is made; unset, it collects in
    // output(). A sink that refuses text says why in its third argument,
    // kept as sink_error(), and the routine that wrote fails.
    std::function<bool(const char *, size_t, std::string &)> sink;
    // A call now and then with the rows listed so far.
    std::function<void(long listed)> on_listed;
};

// Everything a reference host is set up with.
struct host_setup {
    page_setup pages;
    // Lent texts and small whole numbers kept in their handles, not in the
    // store: two of every three values of a typical table then take no
    // memory of their own. Traces keep counting handles from 1.
    bool compact_handles = false;
    // A table listed as several listings (in blocks) keeps each deferred
    // variable's total running from one listing to the next: the host
    // starts a total where it wants (set_deferred_total), and may give one
    // ahead of a finish, for rows it has not captured in this listing.
    bool deferred_running = false;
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
    void fix_widths(std::vector<int32_t> widths);
    // The listing makes panels first + 1 to first + its own of a layout of
    // `of` panels in all (0: the listing's own count); rows are counted as
    // listed in the last of them.
    void as_panels_of(int32_t first, int32_t of);
    // A line under the page line of every page, naming the group listed.
    void set_group_line(std::string line);
    decimal_sum deferred_total(int variable) const { return sums_[variable]; }
    void set_deferred_total(int variable, const decimal_sum &total) { sums_[variable] = total; }
    // When the table's size is known: values in all, and how many of them
    // hold 64 bits (doubles, wide integers, shares).
    void reserve(size_t values, size_t wide = 0);
    // Bytes that outlive the listing, such as the table's own text: a text
    // stored from inside them, its terminating NUL inside too, is kept
    // where it lies instead of copied.
    void lend(const char *bytes, size_t size);
    // After the last listing: ends the last page and closes the document,
    // handed over as a flush would; false when the sink refused it.
    bool end_document();
    void clear_messages() { messages_.clear(); }

    // The handle a host keeps in a descriptor (access 3) for an empty field.
    uint32_t missing_handle() const { return missing_handle_; }
    // The panels the layout makes of the listing's variables when each is
    // as wide as its heading or as `at_least` says, whichever is wider.
    size_t panels_at(const std::vector<int32_t> &at_least) const;
    // What the listing made.
    const std::vector<std::vector<int>> &panels() const { return panels_; } // key first
    const std::vector<int32_t> &widths() const { return widths_; }          // by variable
    const std::vector<std::string> &messages() const { return messages_; }  // host_message texts
    const std::string &sink_error() const { return sink_error_; }
    // Rows written in the last panel (or as whole single-pass blocks) so far.
    long rows_listed() const { return rows_listed_; }
    const std::string &output() const { return output_; } // without a sink

  private:
    // The value store: a kind byte and a word for each value (a 32-bit
    // integer, or where the text or the 64-bit payload lies), five bytes
    // for most values. A table of ten million cells fits beside its text.
    uint32_t store(const value &v, int variable, const char *bytes = nullptr);
    bool holds(uint32_t handle) const {
        return (handle & compact_tag) || (handle != 0 && handle <= kinds_.size());
    }
    value at(uint32_t handle) const;
    std::string cell_text(int variable, uint32_t handle) const;
    void append_cell_text(std::string &out, int variable, uint32_t handle) const;
    bool finish_pages();   // ends the last page; false when the sink refused it
    bool close_document(); // the renderer's closing text, handed over as a flush would

    // How a value is held: the word is the value itself (int32), an index
    // into wide_ (int64, real, share), or an offset of a NUL-terminated text
    // in texts_ (text) or in the lent bytes (lent); `breaks` marks a text
    // with line breaks, `as_is` one that shows as its own bytes.
    enum stored : uint8_t { s_missing, s_int32, s_int64, s_real, s_share, s_text, s_lent };
    static constexpr uint8_t breaks = 0x80, as_is = 0x40, flags = breaks | as_is;

    // One member function a routine, registered from one table. The
    // routines called for every row take their own parameters, so that a
    // call made directly reaches them with nothing in between (`entry`);
    // the rest read the recorded call.
    struct named_routine {
        routine id;
        routine_fn fn;
        void *entry;
    };
    static const named_routine routines[];
    template <int32_t (reference_host::*F)(call &)> static int32_t bound(void *self, call &c);
    void register_routines();
    void take_columns(std::vector<column> columns, size_t size);
    std::vector<std::vector<int>> lay_out(const std::vector<int32_t> &w, int count) const;
    int32_t entry_check(listing_context *ctx, const char *entry_name);
    int32_t host_message(call &c);
    // store_char and store_text
    int32_t store_bytes(listing_context *ctx, int32_t index, const void *ref, uint32_t length);
    int32_t store_double(listing_context *ctx, int32_t index, uint64_t bits, uint32_t length);
    int32_t store_int(listing_context *ctx, int32_t index, int32_t number);
    int32_t store_int64(listing_context *ctx, int32_t index, uint64_t number);
    // The three above, once their value is read.
    int32_t store_number(int32_t index, const value &v);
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
    int32_t keep(int32_t index, uint32_t handle); // in the store's variable's descriptor
    bool drain();                                 // hands pending text to the sink
    int32_t fail(); // marks the context failed and gives a failure result
    uint32_t put(uint8_t kind, uint32_t word);
    uint32_t put_wide(uint8_t kind, uint64_t bits);
    const char *text_at(uint32_t handle) const;
    int32_t lines_at(uint32_t handle) const;
    // A handle with the top bit set holds its value: bit 30 set, a whole
    // number in the other 30 bits; clear, the offset of a lent text in the
    // low 28, with bits 29 and 28 for `breaks` and `as_is`. Any other
    // handle is a position in the store, from 1.
    static constexpr uint32_t compact_tag = 0x80000000u, compact_whole = 0x40000000u,
                              compact_breaks = 0x20000000u, compact_as_is = 0x10000000u,
                              compact_word = 0x3fffffffu, compact_offset = 0x0fffffffu;
    static constexpr int64_t compact_int = (int64_t)1 << 29;
    uint8_t kind_of(uint32_t handle) const {
        if (!(handle & compact_tag))
            return kinds_[handle - 1];
        if (handle & compact_whole)
            return s_int32;
        return (uint8_t)(s_lent | (handle & compact_breaks ? breaks : 0) |
                         (handle & compact_as_is ? as_is : 0));
    }
    uint32_t word_of(uint32_t handle) const {
        if (!(handle & compact_tag))
            return words_[handle - 1];
        if (handle & compact_whole) // the 30 bits, sign and all
            return (uint32_t)((int32_t)(handle << 2) >> 2);
        return handle & compact_offset;
    }
    // A deferred variable's values are stored: the replay rewrites them.
    bool deferred(int variable) const {
        return variable > 0 && variable <= listing_.ctx.variable_count &&
               listing_.ctx.variables[variable].deferral < 0;
    }
    void set_share(uint32_t handle, bool defined, double fraction);
    int32_t row_lines(int32_t panel) const;
    int32_t slice_lines(const std::vector<int> &slice) const;
    // A panel's row as the one-line path writes it: each cell at a fixed
    // place in a line of spaces, made once a layout is known.
    struct cell_plan {
        int variable;
        int32_t offset, width; // where the cell starts in its line; its columns
        bool right, key, tag;  // key: left blank where the key is not shown
    };
    struct panel_plan {
        std::vector<int> variables;
        std::vector<int32_t> widths; // as the plan was made from them
        std::vector<cell_plan> cells;
        int32_t line = 0;        // bytes of the whole padded line
        std::string headings[2]; // by key shown, once the first page needs them
        bool headed[2] = {false, false};
    };
    void make_plans();
    bool plan_holds(const panel_plan &p, const std::vector<int> &slice) const;
    bool write_line(const panel_plan &p, bool key_shown);
    void write_panel_row(size_t panel, bool key_shown);
    void write_slice(const std::vector<int> &slice, bool key_shown);
    void write_cell(int variable, uint32_t handle, bool blank, bool last);
    // Where n more bytes of pending text go.
    char *room(size_t n) {
        if (pending_.size() - used_ < n)
            grow(n);
        return &pending_[used_];
    }
    void grow(size_t n);
    void put_padded(const char *text, size_t n, int32_t width, bool right, bool last);
    void emit(const char *p, size_t n);
    void emit(const std::string &s) { emit(s.data(), s.size()); }
    void emit(char c) { *room(1) = c, used_++; }
    void write_headings(const std::vector<int> &slice, bool key_shown);
    std::string heading_lines(const std::vector<int> &slice, bool key_shown) const;
    void start_page(int32_t panel);
    std::string page_where(int32_t panel) const; // "page 2, panel 1 of 3"
    void render_page(int32_t panel);
    void render_row(int32_t panel);
    rendered_line render_headings(const std::vector<int> &slice, bool key_shown) const;
    void render_cells(rendered_line &cells, const std::vector<int> &slice, bool key_shown) const;
    void end_page();
    void put_cell(std::string &line, int variable, const std::string &text, bool last) const;
    void note_width(int variable, uint32_t handle);
    bool number_value(int variable, uint32_t handle, decimal &d) const;
    bool right_aligned(int variable) const;

    process &host_;
    listing &listing_;
    page_setup setup_;
    bool deferred_running_ = false;
    std::vector<int32_t> fixed_widths_;
    int32_t panel_first_ = 0, panel_of_ = 0;
    std::string group_line_;
    uint32_t missing_handle_ = 0;
    std::vector<std::vector<int>> panels_; // variables of each panel, key first
    std::vector<int32_t> widths_;          // by variable, from finish_measure
    std::vector<std::string> messages_;    // host_message texts
    std::string sink_error_;
    long rows_listed_ = 0;
    std::string output_; // text handed over by the output flushes, without a sink
    int pages_ = 0;
    std::vector<column> columns_;
    std::vector<uint8_t> kinds_;  // by handle - 1
    std::vector<uint32_t> words_; // by handle - 1
    std::vector<uint64_t> wide_;
    std::string texts_;
    bool compact_ = false;
    const char *lent_ = nullptr;
    size_t lent_size_ = 0;
    std::vector<int32_t> widest_;   // widest stored value by variable
    std::vector<decimal_sum> sums_; // deferred variables' exact totals
    std::vector<int> deferred_;     // variables with a negative deferral
    bool right_text_ = false;       // option code letter "r"
    bool rule_ = false;             // option code letter "l"
    bool panel_starts_ = false;     // page_prepare seen, no row written yet
    int32_t page_used_ = 0;         // row lines on the current page
    int keys_ = 1;                  // key_count within the variables
    int32_t tag_ = 0;               // of the row write_row is writing
    std::string pending_;           // its first used_ bytes: written, not yet flushed
    size_t used_ = 0;
    std::vector<panel_plan> plans_; // by panel, while planned_
    bool planned_ = false;
    bool any_breaks_ = false;        // a stored text holds a line break: rows may take more lines
    std::vector<std::string> cells_; // scratch of rows with line breaks
    std::string line_;
    std::string rendered_;                    // a renderer's text, before it is emitted
    std::vector<rendered_line> rendered_row_; // kept from row to row, with its strings
};

} // namespace lh

#endif
