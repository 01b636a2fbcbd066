// A table surveyed and listed a chunk at a time: the survey of every chunk
// merged into the record one survey of the whole table gives, then the rows
// again, chunk by chunk, for each pass a listing makes.
#ifndef LUMZPRLS_TOOLS_SURVEY_CHUNKED_ROWS_H
#define LUMZPRLS_TOOLS_SURVEY_CHUNKED_ROWS_H

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reading/table_chunks.h"
#include "survey/survey.h"

namespace lh {

// The whole table's survey made chunk by chunk, then its rows chunk by
// chunk, as often as the listing needs to go over them.
class chunked_rows {
  public:
    chunked_rows(FILE *f, const table_form &form, const read_rules &rules, long records,
                 size_t bytes = 16u << 20);
    // The columns and row count one survey of the whole table gives.
    bool survey(table_shape &whole, std::string &error);
    // From the first row again.
    bool start(std::string &error);
    // The next row; false, with `error` empty, after the last.
    bool next(std::vector<std::string_view> &row, std::string &error);
    // The chunk the last row came from: its fields lie in these bytes.
    const char *chunk_text() const { return held_.back().chunk.text.data(); }
    size_t chunk_packed() const { return held_.back().chunk.text.size(); }
    // Chunks before the last row's are no longer needed.
    void drop_older();
    // Each chunk from the first, as its survey packed it, with where its
    // lines lie in the table, until `visit` says it found what it looks
    // for: true then; false after the last, or with `error` set.
    using chunk_visit =
        std::function<bool(const char *packed, const table_shape &chunk, const line_map &lines)>;
    bool find_in_chunks(const chunk_visit &visit, std::string &error);

  private:
    // A chunk read, and its rows as a reader gives them. Once the survey
    // has the whole table's columns, a pass only reads a chunk: its bytes
    // are checked to be the survey's, so its typing is the survey's too.
    struct held {
        table_chunk chunk;
        table_shape shape;
        std::unique_ptr<csv_reader> reader;
        long given = 0; // rows of it given
    };
    bool read_chunk(held &h, std::string &error); // false at the end or on an error
    bool open_chunk(held &h, std::string &error); // read, its header and repeated rows passed
    void fill_row(std::vector<std::string_view> &row) const;

    table_chunks chunks_;
    table_form form_;
    read_rules rules_;
    csv_dialect dialect_;
    std::deque<held> held_;
    size_t columns_ = 0; // the whole table's, once surveyed
    std::vector<std::string_view> header_;
};

} // namespace lh

#endif
