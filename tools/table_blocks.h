// A table read in chunks of whole records, so that no more of it than a
// chunk is in memory: the file is read again for each pass over it, and a
// table that cannot be read again (standard input, a pipe) or that is not
// UTF-8 is first copied, as UTF-8, into a temporary file.
#ifndef LUMZPRLS_TOOLS_TABLE_BLOCKS_H
#define LUMZPRLS_TOOLS_TABLE_BLOCKS_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "survey.h"

namespace lh {

// Whether the table in `in` must be copied before it can be read in chunks:
// it is no regular file, or it is not UTF-8 as it stands. A regular file is
// left at its start.
bool needs_copy(FILE *in, bool regular, const std::string &encoding);

// Copies `in` to `out` in UTF-8, converted as to_utf8 converts a whole
// table, with the same messages; `out` is left at its start.
bool copy_as_utf8(FILE *in, FILE *out, const std::string &encoding, std::string &error);

// Records of a UTF-8 table, a chunk at a time. A chunk after the first
// opens with the table's header and first row again, so that a survey of
// it reads its fields as the whole table's survey would.
struct table_chunk {
    std::string text;
    bool first = true;
    long skip = 0;        // leading rows that are the first row again
    long line_offset = 0; // added to a line number in the chunk: the file's
};

class table_chunks {
  public:
    // `records` a chunk at most beside the header, fewer when they pass
    // `bytes`; one record at least.
    table_chunks(FILE *f, char delimiter, bool header, long records, size_t bytes);
    // Back to the first chunk; false when the file cannot be read again.
    bool rewind(std::string &error);
    // The next chunk; false at the end, or with `error` set when the file
    // cannot be read.
    bool next(table_chunk &c, std::string &error);

  private:
    bool more(std::string &error); // reads into buf_; false at the end of the file
    // Where the record from `at` ends (past its line end), counting its
    // lines; npos when buf_ ends first.
    size_t record_end(size_t at, long &lines);

    FILE *f_;
    char delimiter_;
    // Bytes that end a run of an unquoted field (the delimiter, line ends)
    // and of a quoted one (the quote, line ends); NUL ends both.
    bool plain_stop_[256] = {}, quoted_stop_[256] = {};
    bool header_;
    long records_;
    size_t bytes_;
    std::string buf_;
    size_t at_ = 0;
    bool eof_ = false;
    bool first_ = true;
    long line_ = 1;      // of the record at at_
    std::string prefix_; // the header and first row, as written
    long prefix_lines_ = 0;
};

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
    // The chunk the last row came from, as the survey packed it.
    const char *chunk_text() const { return held_.back().chunk.text.data(); }
    size_t chunk_packed() const { return held_.back().shape.packed; }
    // Chunks before the last row's are no longer needed.
    void drop_older();

  private:
    // A chunk read and surveyed, and its rows as the survey packed them.
    struct held {
        table_chunk chunk;
        table_shape shape;
        std::unique_ptr<packed_rows> rows;
    };
    bool read_chunk(held &h, std::string &error); // false at the end or on an error

    table_chunks chunks_;
    table_form form_;
    read_rules rules_;
    std::deque<held> held_;
    long left_ = 0; // rows of the last chunk not yet given
};

} // namespace lh

#endif
