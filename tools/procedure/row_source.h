// Where a listing's passes read their rows when they are not the whole table
// as the survey packed it: the table a chunk at a time, or its rows in the
// order --sort asks for. Every pass starts again from the first row, and a
// row's fields stay where they lie until the source is told that the rows
// before the last one are done with.
#ifndef LUMZPRLS_TOOLS_PROCEDURE_ROW_SOURCE_H
#define LUMZPRLS_TOOLS_PROCEDURE_ROW_SOURCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "procedure/sort_keys.h"
#include "survey/chunked_rows.h"
#include "survey/survey.h"

namespace lh {

class row_source {
  public:
    virtual ~row_source() = default;
    // From the first row again.
    virtual bool start(std::string &error) = 0;
    // The next row, each field ending at a NUL where it lies; false after
    // the last (with `error` empty) or when the rows cannot be read.
    virtual bool next(std::vector<std::string_view> &row, std::string &error) = 0;
    // The rows before the last one read are no longer needed; the bytes
    // from held_text() on for held_size() hold that row, and stay until the
    // next drop_older. A source over text that outlives it keeps nothing.
    virtual void drop_older() {}
    virtual const char *held_text() const { return nullptr; }
    virtual size_t held_size() const { return 0; }
    // Passes over the table this source made before the listing's first.
    virtual int passes_before() const { return 0; }
};

// A table's rows as they stand, a chunk at a time.
class chunk_rows : public row_source {
  public:
    explicit chunk_rows(chunked_rows &chunks) : chunks_(chunks) {}
    bool start(std::string &error) override { return chunks_.start(error); }
    bool next(std::vector<std::string_view> &row, std::string &error) override {
        return chunks_.next(row, error);
    }
    void drop_older() override { chunks_.drop_older(); }
    const char *held_text() const override { return chunks_.chunk_text(); }
    size_t held_size() const override { return chunks_.chunk_packed(); }

  private:
    chunked_rows &chunks_;
};

// The whole table's rows in the order of `order`, stably: a permutation of
// the rows, sorted once by keys each row's fields give once. It keeps where
// each row's fields start in the text, which outlives it.
class sorted_table_rows : public row_source {
  public:
    sorted_table_rows(const char *text, const table_shape &t, const row_order &order);
    bool start(std::string &) override;
    bool next(std::vector<std::string_view> &row, std::string &) override;

  private:
    const table_shape &t_;
    std::vector<const char *> starts_; // by row in the table
    std::vector<uint32_t> order_;      // rows in the table, in the listing's order
    size_t at_ = 0;
};

} // namespace lh

#endif
