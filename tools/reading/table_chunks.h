// A table read in chunks of whole records, so that no more of it than a
// chunk is in memory: the file is read again for each pass over it, and a
// table that cannot be read again (standard input, a pipe) or that is not
// UTF-8 is first copied, as UTF-8, into a temporary file.
#ifndef LUMZPRLS_TOOLS_READING_TABLE_CHUNKS_H
#define LUMZPRLS_TOOLS_READING_TABLE_CHUNKS_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reading/csv.h"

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
// it reads its fields as the whole table's survey would; that opening ends
// in a line end of its own, so the chunk's first byte starts a line.
struct table_chunk {
    std::string text;
    bool first = true;
    long skip = 0;          // leading rows that are the first row again
    long opening_lines = 0; // lines of that opening: a line number up to here is the file's
    long line_offset = 0;   // added to a line number in the chunk past the opening: the file's
};

// The table is read from where `f` stands when the chunks are made, and
// again from there on each pass. The first pass cuts the records into
// chunks and keeps each chunk's size and digest; a later pass reads those
// sizes, cutting nothing, and one that reads other bytes, more or fewer, is
// refused, since the column record it lists by came from the first.
class table_chunks {
  public:
    // `records` a chunk at most beside the header, fewer when they pass
    // `bytes`; one record at least.
    table_chunks(FILE *f, const csv_dialect &dialect, bool header, long records, size_t bytes);
    // Back to the first chunk; false when the file cannot be read again.
    bool rewind(std::string &error);
    // The next chunk; false at the end, or with `error` set when the file
    // cannot be read or is not what the first pass read.
    bool next(table_chunk &c, std::string &error);

  private:
    // Reads into buf_, at least as much as it holds, so that a long record
    // is scanned again only as often as its size doubles; false at the end
    // of the file.
    bool more(std::string &error);
    // Where the record from `at` ends (past its line end, or past a NUL,
    // which the reader refuses), counting its lines; npos when buf_ ends
    // first. The lines before it that are no records (at the table's start,
    // `opening`, its skipped lines; comment lines; blank lines where those
    // are skipped) are part of it. `blank` says it is a blank line or holds
    // no record at all.
    size_t record_end(size_t at, bool opening, long &lines, bool &blank);
    size_t record_end_by_fields(size_t at, bool opening, long &lines, bool &blank);
    LH_BLOCKS size_t plain_record_end(size_t at, bool opening, long &lines, bool &blank);
    // Where the record's own bytes start, past the byte order mark and the
    // lines before it; false when it ends before them, with `end` set.
    bool record_start(size_t at, bool opening, long &lines, bool &blank, size_t &first,
                      size_t &end);
    // From a quote that opens a field, past the one that closes it,
    // without the field rules; the same falses as escaped.
    LH_BLOCKS bool plain_quoted(size_t &i, long &lines, size_t &end);
    // Past the line from `i`: false when the record ends there (a NUL, or
    // the end of the file) with `end` set, or when buf_ ends first (`end`
    // npos).
    bool pass_line(size_t &i, size_t &end);
    // Past the lines from `i` that are no records, those skipped at the
    // table's start (`opening`) first; the same falses.
    bool lines_before(size_t &i, bool opening, long &lines, size_t &end);
    // At an escape byte, past the byte it makes field text; the same falses.
    bool escaped(size_t &i, long &lines, size_t &end);
    // Cuts the next chunk's records, `got` of them, into c.text after what
    // it holds; `blank` says they are all blank lines. False on a read
    // error.
    bool cut(table_chunk &c, long &got, bool &blank, std::string &error);
    // The first pass cuts each chunk and keeps its span; a later one reads
    // the spans kept, each checked to be the bytes the first read.
    bool next_cut(table_chunk &c, std::string &error);
    bool next_kept(table_chunk &c, std::string &error);
    void keep_span(const char *p, size_t n, long line);
    bool read_span(std::string &to, std::string &error);
    void settle_prefix();
    void set_opening(table_chunk &c, long chunk_line) const;

    FILE *f_;
    int64_t start_ = 0; // where the table begins in the file
    char delimiter_;
    csv_dialect dialect_;
    // Bytes that end a run of an unquoted field (the delimiter, line ends)
    // and of a quoted one (the quote, line ends), and of a line; NUL and
    // the escape byte end both fields' runs. Spaces and tabs trimmed away.
    bool plain_stop_[256] = {}, quoted_stop_[256] = {}, line_stop_[256] = {}, space_[256] = {};
    bool line_rules_ = false; // lines that are no records may come before a record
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
    // A chunk's bytes as the first pass cut them, and the line it starts
    // on; a few words a chunk.
    struct span {
        uint64_t digest;
        size_t bytes;
        long line;
    };
    std::vector<span> spans_; // a chunk's each, the bytes after the rows last
    bool digested_ = false;   // the first pass went to the end
    size_t chunk_ = 0;        // spans read in this pass
    bool ended_ = false;      // this pass saw the end and it was the first's
};

} // namespace lh

#endif
