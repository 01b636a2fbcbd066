// A table listed in blocks, sorted in the same fixed memory: its rows read a
// run of at most a block's rows at a time, each run sorted and spooled to a
// temporary file of its own, runs merged a few at a time into longer ones
// as they come, and the last few merged again by every pass that reads the
// rows. No more than a run's rows, and a record of each run being merged,
// are ever in memory, however long the table.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_SORTED_RUNS_H
#define LUMZPRLS_TOOLS_PROCEDURE_SORTED_RUNS_H

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/spool.h"
#include "procedure/row_source.h"
#include "procedure/sort_keys.h"
#include "survey/chunked_rows.h"

namespace lh {

// Records of sorted runs, merged into one order, stably: of two rows that
// tie, the one from the earlier run (the earlier in the table) comes first.
// A record is a row's fields, each followed by a NUL.
class run_merge {
  public:
    run_merge(const row_order &order, size_t fields) : order_(order), fields_(fields) {}
    // The spools in the table's order, read from their first records.
    bool start(const std::vector<spool *> &runs, std::string &error);
    // The next record in order, kept until the next call; false after the
    // last, `error` empty, or when a spool cannot be read.
    bool next(const std::string *&record, std::string &error);

  private:
    struct input {
        spool *file = nullptr;
        std::string record;
        std::vector<std::string_view> fields;
        std::vector<key_cell> cells;
        std::vector<decimal> exact;
    };
    bool read(input &in, bool &more, std::string &error);
    bool after(size_t a, size_t b) const; // input a's record comes after input b's

    const row_order &order_;
    const size_t fields_;
    std::vector<input> inputs_;
    std::vector<size_t> heap_; // inputs with a record, the first in order on top
    size_t taken_ = 0;         // the input whose record next() gave, or none
    bool any_taken_ = false;
};

// Splits a record into the row's fields.
void record_fields(const char *record, std::vector<std::string_view> &fields);

class sorted_runs : public row_source {
  public:
    // Runs of `run_rows` rows of `table`, surveyed as `t`; `fan_in` runs
    // are merged at a time.
    sorted_runs(chunked_rows &table, const table_shape &t, const row_order &order, long run_rows,
                size_t fan_in = 16);
    // The pass over the table that sorts it, telling `on_read` the rows
    // read now and then.
    bool sort(std::string &error, const std::function<void(long read)> &on_read = {});
    // Runs left once the table is sorted, for the passes to merge.
    size_t runs() const { return runs_.size(); }

    bool start(std::string &error) override;
    bool next(std::vector<std::string_view> &row, std::string &error) override;
    void drop_older() override;
    const char *held_text() const override { return pieces_.back().bytes.get(); }
    size_t held_size() const override { return pieces_.back().size; }
    int passes_before() const override { return 1; }

  private:
    struct run {
        std::unique_ptr<spool> file;
        int level = 0; // merged this many times
    };
    bool spool_run(size_t rows, std::string &error);
    bool merge_last(size_t count, std::string &error);
    char *hold(size_t n); // room for a row, kept until drop_older

    chunked_rows &table_;
    const table_shape &t_;
    const row_order &order_;
    const long run_rows_;
    const size_t fan_in_;
    std::vector<run> runs_; // in the table's order
    // A run being made: its rows' fields and keys, and its order.
    std::vector<std::string_view> fields_;
    std::vector<key_cell> cells_;
    std::vector<decimal> exact_;
    std::vector<uint32_t> order_of_;
    std::string record_;
    run_merge final_;
    // The rows the passes have read since the last drop_older, in pieces
    // that never move.
    struct piece {
        std::unique_ptr<char[]> bytes;
        size_t size = 0, used = 0;
    };
    std::vector<piece> pieces_;
    size_t piece_size_ = 1 << 20;
    size_t held_bytes_ = 0; // since the last drop_older
};

} // namespace lh

#endif
