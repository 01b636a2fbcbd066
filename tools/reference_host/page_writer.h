// The reference host's pages: when a page opens and ends, what heads it, and
// each row's values handed to the renderer, which draws them in its format.
// The text waits in one pending buffer until a flush hands it to the sink
// (or, with none, to output()); a listing may far outgrow memory, so a long
// run of rows goes to the sink as it comes.
#ifndef LUMZPRLS_TOOLS_REFERENCE_HOST_PAGE_WRITER_H
#define LUMZPRLS_TOOLS_REFERENCE_HOST_PAGE_WRITER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "listing/records.h"
#include "reference_host/layout.h"
#include "reference_host/value_store.h"
#include "rendering/pending_text.h"
#include "rendering/render.h"

namespace lh {

// What a listing's pages are made with, given once.
struct page_setup {
    int32_t line_width = 80;
    std::string title; // opens every page line when there are no titles
    // Lines in place of `title` above the page line, and lines ending every
    // page (the last page's once the document ends).
    std::vector<std::string> titles, footnotes;
    int key_count = 1; // variables 1 to key_count open every panel
    // A variable that shows each row's tag, as write_row is handed it, and
    // the largest tag, which sets its width.
    int tag_variable = 0;
    int32_t largest_tag = 0;
    // The format the pages are drawn in; unset, terminal text. The module's
    // calls are the same in every format.
    std::unique_ptr<page_renderer> renderer;
    // Where the listing's text goes as it is made; unset, it collects in
    // output(). A sink that refuses text says why in its third argument,
    // kept as sink_error(), and the routine that wrote fails.
    std::function<bool(const char *, size_t, std::string &)> sink;
    // A call now and then with the rows listed so far.
    std::function<void(long listed)> on_listed;
};

class page_writer {
  public:
    // Reads the rows' values from `store` and the panels from `layout`,
    // which outlive it.
    page_writer(const value_store &store, const layout &layout, page_setup setup);
    page_writer(const page_writer &) = delete;
    page_writer &operator=(const page_writer &) = delete;

    // The pages are panels first + 1 to first + the layout's own of `of`
    // panels in all (0: the layout's own count); rows are counted as
    // listed in the last of them.
    void as_panels_of(int32_t first, int32_t of);
    void set_group_line(const std::string &line); // under every page line; empty, none

    // Lines the row whose handles the context's descriptors carry takes in
    // `panel` (0: every panel).
    int32_t row_lines(const listing_context &ctx, int32_t panel) const {
        if (!store_.any_breaks()) // every row takes one line a panel
            return panel > 0 ? 1 : (int32_t)layout_.panels().size();
        return lines_of_row(ctx, panel);
    }
    void prepare() { panel_starts_ = true; } // the next row opens a page
    // That row in `panel` (0: every panel, as one block) under `tag`, on
    // pages of the context's capacity; false when the sink refused the text.
    bool write_row(const listing_context &ctx, int32_t panel, int32_t tag);
    bool flush(); // hands the pending text over
    // Ends the last page and the document; false when the sink refused it.
    bool end_document();
    // The pages of a table that has headings and no rows, as a listing of
    // one row shows them, the row's place saying there are none: in single
    // pass one page of every panel, else a page a panel, each with its keys.
    bool headings_only(bool single_pass);

    long rows_listed() const { return rows_listed_; }
    // A row is put straight from the store (in text a row of one-line
    // panels, in HTML and Markdown a panel's row); off, every row's values
    // are read into an array for the renderer first, which writes them the
    // careful way. The text is the same either way. On by default.
    void set_in_place(bool on);
    long rows_in_place() const { return rows_in_place_; } // put so

    const std::string &sink_error() const { return sink_error_; }
    const std::string &output() const { return output_; }

  private:
    void give_layout();
    void start_page(int32_t panel);
    int32_t lines_of_row(const listing_context &ctx, int32_t panel) const;
    void set_where(int32_t panel);
    void plan_reads();
    template <class Put>
    bool with_cells(const listing_context &ctx, int32_t tag, const Put &put) const;
    bool fill_text(const listing_context &ctx, int32_t panel, int32_t tag, int32_t gap);
    bool fill_other(const listing_context &ctx, int32_t panel, int32_t tag);
    void write_values(const listing_context &ctx, int32_t panel, int32_t tag, int32_t gap);
    void set_counted_panel();
    void count_listed();
    bool drain();

    const value_store &store_;
    const layout &layout_;
    page_setup setup_;
    page_head head_;                     // its titles and group line as shown
    std::vector<std::string> footnotes_; // as shown
    pending_text pending_;
    std::string sink_error_;
    std::string output_;
    std::vector<value> values_; // the row's, by variable
    // The variables whose values each write reads, by its panel argument
    // (0: every panel, each variable once); the tag variable stores nothing.
    std::vector<std::vector<int>> reads_;
    bool tagged_ = false; // the layout shows the tag variable
    // The renderer's plans when its rows may be put in place (one format's).
    const std::vector<text_line::panel_plan> *text_plans_ = nullptr;
    const std::vector<html_line::panel_plan> *html_plans_ = nullptr;
    const std::vector<markdown_line::panel_plan> *markdown_plans_ = nullptr;
    bool in_place_ = false; // a panel's rows may be
    bool in_place_on_ = true;
    long rows_in_place_ = 0;
    int32_t counted_panel_ = 0; // a row is listed once written in it; -1: never
    page_layout given_layout_;  // as the renderer has it
    unsigned given_ = 0;        // the layout version the renderer has
    bool laid_out_ = false;     // the renderer has a layout
    unsigned planned_ = 0;      // the panels_changes of given_layout_ reads_ is of
    int32_t panel_first_ = 0, panel_of_ = 0;
    int pages_ = 0;
    int32_t page_used_ = 0;    // row lines on the current page
    bool panel_starts_ = true; // prepare() seen, or no page yet: the next row opens one
    long rows_listed_ = 0;
};

} // namespace lh

#endif
