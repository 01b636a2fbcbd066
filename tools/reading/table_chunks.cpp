// Chunked reading: a UTF-8 copy where one is needed, and records cut where
// they end (quoted and escaped line breaks are no ends).
#include "reading/table_chunks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "reading/byte_runs.h"
#include "reading/encoding.h"
#include "reading/table_file.h"

namespace lh {
namespace {

constexpr size_t piece_bytes = 1u << 20;

bool read_piece(FILE *in, std::string &to, const std::string &name, std::string &error, bool &eof,
                size_t bytes = piece_bytes) {
    const size_t had = to.size();
    to.resize(had + bytes);
    const size_t n = fread(&to[had], 1, bytes, in);
    to.resize(had + n);
    if (ferror(in)) {
        error = "cannot read " + name + ": " + strerror(errno);
        return false;
    }
    eof = n == 0 || feof(in);
    return true;
}

bool write_piece(FILE *out, const std::string &t, std::string &error) {
    if (!t.empty() && fwrite(t.data(), 1, t.size(), out) != t.size()) {
        error = std::string("cannot write the table's temporary copy: ") + strerror(errno);
        return false;
    }
    return true;
}

uint32_t rotated(uint32_t x, int r) {
    return x << r | x >> (32 - r);
}

uint32_t mixed(uint32_t h, uint32_t k) {
    k *= 0xCC9E2D51u;
    k = rotated(k, 15) * 0x1B873593u;
    return rotated(h ^ k, 13) * 5 + 0xE6546B64u;
}

uint32_t settled(uint32_t h) {
    h = (h ^ h >> 16) * 0x85EBCA6Bu;
    h = (h ^ h >> 13) * 0xC2B2AE35u;
    return h ^ h >> 16;
}

#if LH_HAVE_BLOCKS
// The whole blocks of sixteen bytes at p, folded into a and b; how many
// bytes they hold. Each half of a block is added, and so is the product of
// its two words offset by a key that moves on at each block, so that where
// the bytes lie counts and not only which bytes there are.
LH_BLOCKS size_t digest_blocks(const char *p, size_t n, uint32_t &a, uint32_t &b) {
    if (n < 16)
        return 0;
    __m128i sum = _mm_setzero_si128(), key = _mm_set_epi32((int)0x85EBCA6Bu, (int)0xC2B2AE35u,
                                                           (int)0x27D4EB2Fu, (int)0x165667B1u);
    const __m128i step = _mm_set1_epi32((int)0x9E3779B9u);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(p + i)), x = _mm_xor_si128(v, key);
        const __m128i words = _mm_mul_epu32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
        sum =
            _mm_add_epi64(_mm_add_epi64(sum, words), _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        key = _mm_add_epi32(key, step);
    }
    uint32_t w[4];
    _mm_storeu_si128((__m128i *)w, sum);
    a = mixed(mixed(a, w[0]), w[1]);
    b = mixed(mixed(b, w[2]), w[3]);
    return i;
}
#else
size_t digest_blocks(const char *, size_t, uint32_t &, uint32_t &) {
    return 0;
}
#endif

// A digest of a chunk's bytes, to tell a table rewritten between two
// passes from the one read before (not to stand against a forger): the
// blocks where SSE2 reads them, then two lanes of 32-bit words, cheap on
// i386, the length folded in.
uint64_t digest(const char *p, size_t n) {
    uint32_t a = 0x9E3779B9u, b = 0x7F4A7C15u ^ (uint32_t)n;
    size_t i = digest_blocks(p, n, a, b);
    for (; i + 8 <= n; i += 8) {
        uint32_t x, y;
        memcpy(&x, p + i, 4);
        memcpy(&y, p + i + 4, 4);
        a = mixed(a, x);
        b = mixed(b, y);
    }
    uint32_t x = 0, y = 0;
    memcpy(&x, p + i, n - i < 4 ? n - i : 4);
    if (n - i > 4)
        memcpy(&y, p + i + 4, n - i - 4);
    a = mixed(a, x);
    b = mixed(b, y);
    a += b;
    b += a;
    return (uint64_t)settled(a) << 32 | settled(b);
}

// A message about a byte of a piece, "byte N: ...", about the same byte of
// the whole table; a piece opens with two bytes of its own.
std::string at_table_byte(const std::string &message, uint64_t piece_start) {
    if (message.compare(0, 5, "byte ") != 0)
        return message;
    size_t end = 5;
    uint64_t n = 0;
    for (; end < message.size() && message[end] >= '0' && message[end] <= '9'; end++)
        n = n * 10 + (uint64_t)(message[end] - '0');
    return "byte " + std::to_string(n - 2 + piece_start) + message.substr(end);
}

bool copy_utf16(FILE *in, FILE *out, std::string carry, uint64_t offset, bool big,
                const std::string &name, std::string &error) {
    const std::string mark = big ? "\xFE\xFF" : "\xFF\xFE";
    std::string failed; // the first bad character's message, once the size is known
    bool eof = false;
    for (;;) {
        if (!eof && !read_piece(in, carry, name, error, eof))
            return false;
        size_t use = carry.size() & ~(size_t)1;
        // A pair's first half waits for its second.
        if (!eof && use >= 2) {
            const unsigned a = (unsigned char)carry[use - 2], b = (unsigned char)carry[use - 1];
            const unsigned unit = big ? a << 8 | b : b << 8 | a;
            if (unit >= 0xD800 && unit <= 0xDBFF)
                use -= 2;
        }
        if (failed.empty() && use > 0) {
            std::string t = mark + carry.substr(0, use), why;
            if (!to_utf8(t, "utf-16", why))
                failed = at_table_byte(why, offset);
            else if (!write_piece(out, t, error))
                return false;
        }
        offset += use;
        carry.erase(0, use);
        if (eof && carry.size() < 2)
            break;
    }
    // An odd size is told first, as when the whole table is converted.
    if (!carry.empty()) {
        std::string odd = mark + "x";
        to_utf8(odd, "utf-16", error);
        return false;
    }
    error = failed;
    return failed.empty();
}

} // namespace

bool needs_copy(FILE *in, bool regular, const std::string &encoding) {
    if (!regular || encoding != "utf-8")
        return true;
    // A UTF-16 opening makes it UTF-16, or refused: the copy says which.
    // The table starts where the file stands, as when it is read whole.
    const int64_t at = file_position(in);
    char head[4];
    const size_t n = fread(head, 1, sizeof head, in);
    std::string text(head, n), why;
    const bool utf8 = at >= 0 && set_file_position(in, at) && !ferror(in) &&
                      to_utf8(text, encoding, why) && text == std::string(head, n);
    return !utf8;
}

bool copy_as_utf8(FILE *in, FILE *out, const std::string &encoding, std::string &error) {
    const std::string name = in == stdin ? "standard input" : "the table";
    std::string piece;
    bool eof = false;
    if (!read_piece(in, piece, name, error, eof))
        return false;
    const unsigned char *p = (const unsigned char *)piece.data();
    const bool marked =
        piece.size() >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
    bool ok;
    if (encoding != "latin-1" && (marked || encoding == "utf-16")) {
        const bool big = marked ? p[0] == 0xFE : !piece.empty() && piece[0] == '\0';
        ok = copy_utf16(in, out, piece.substr(marked ? 2 : 0), marked ? 2 : 0, big, name, error);
    } else {
        if (encoding != "latin-1") {
            // UTF-8 as it stands, unless its opening looks like UTF-16.
            std::string head = piece.substr(0, 4);
            if (!to_utf8(head, encoding, error))
                return false;
        }
        for (;;) {
            if (encoding == "latin-1")
                to_utf8(piece, encoding, error);
            if (!write_piece(out, piece, error))
                return false;
            if (eof)
                break;
            piece.clear();
            if (!read_piece(in, piece, name, error, eof))
                return false;
        }
        ok = true;
    }
    if (!ok)
        return false;
    if (fflush(out) != 0 || ferror(out) || fseek(out, 0, SEEK_SET) != 0) {
        error = std::string("cannot write the table's temporary copy: ") + strerror(errno);
        return false;
    }
    return true;
}

// ---- chunks of records ----

table_chunks::table_chunks(FILE *f, const csv_dialect &dialect, bool header, long records,
                           size_t bytes)
    : f_(f), delimiter_(dialect.delimiter), dialect_(dialect), header_(header),
      records_(records < 1 ? 1 : records), bytes_(bytes) {
    start_ = file_position(f);
    if (start_ < 0)
        start_ = 0; // no position: rewind says it cannot read it again
    const unsigned char escape = (unsigned char)dialect.escape;
    for (unsigned char c : {(unsigned char)delimiter_, (unsigned char)'\r', (unsigned char)'\n',
                            (unsigned char)'\0', escape})
        plain_stop_[c] = true;
    for (unsigned char c : {(unsigned char)'"', (unsigned char)'\r', (unsigned char)'\n',
                            (unsigned char)'\0', escape})
        quoted_stop_[c] = true;
    for (unsigned char c : {'\r', '\n', '\0'})
        line_stop_[c] = true;
    if (dialect.trim)
        for (char c : {' ', '\t'})
            space_[(unsigned char)c] = c != delimiter_;
    line_rules_ = dialect.line_rules();
}

bool table_chunks::rewind(std::string &error) {
    buf_.clear();
    at_ = 0;
    eof_ = false;
    first_ = true;
    line_ = 1;
    chunk_ = 0;
    ended_ = false;
    if (!digested_) { // a first pass left before its end counts for nothing
        spans_.clear();
        prefix_.clear();
        prefix_lines_ = 0;
    }
    clearerr(f_);
    if (!set_file_position(f_, start_)) {
        error = std::string("cannot read the table again: ") + strerror(errno);
        return false;
    }
    return true;
}

bool table_chunks::more(std::string &error) {
    if (eof_)
        return false;
    if (at_ > 0) { // what is read is gone from the buffer
        buf_.erase(0, at_);
        at_ = 0;
    }
    return read_piece(f_, buf_, "the table", error, eof_, std::max(piece_bytes, buf_.size())) &&
           !buf_.empty();
}

bool table_chunks::pass_line(size_t &i, size_t &end) {
    const char *b = buf_.data();
    const size_t n = buf_.size();
    while (!line_stop_[(unsigned char)b[i]])
        i++;
    if (i >= n || b[i] == '\0') {
        end = i >= n ? (eof_ ? n : std::string::npos) : i + 1;
        return false;
    }
    if (b[i] == '\r' && i + 1 >= n && !eof_) {
        end = std::string::npos;
        return false;
    }
    i += b[i] == '\r' && b[i + 1] == '\n' ? 2 : 1;
    return true;
}

bool table_chunks::lines_before(size_t &i, bool opening, long &lines, size_t &end) {
    const char *b = buf_.data();
    const size_t n = buf_.size();
    for (long k = 0; opening && k < dialect_.skip; k++, lines++)
        if (!pass_line(i, end))
            return false;
    for (;; lines++) {
        if (i >= n) {
            end = eof_ ? n : std::string::npos;
            return false;
        }
        const char c = b[i];
        const bool line_end = c == '\r' || c == '\n';
        if (!(dialect_.comment && c == dialect_.comment) &&
            !(line_end && dialect_.blank_lines_skipped))
            return true;
        if (!pass_line(i, end))
            return false;
    }
}

// The reader's rules: a record ends at LF, CRLF or a CR alone outside
// quotes; a field opening with a quote (after spaces, under trim) runs to
// the quote that closes it; an escaped byte is field text, an escaped line
// end a line break in it.
size_t table_chunks::record_end(size_t at, bool opening, long &lines, bool &blank) {
    return dialect_.field_rules() ? record_end_by_fields(at, opening, lines, blank)
                                  : plain_record_end(at, opening, lines, blank);
}

// Inlined: it runs once a record.
inline __attribute__((always_inline)) bool table_chunks::record_start(size_t at, bool opening,
                                                                      long &lines, bool &blank,
                                                                      size_t &first, size_t &end) {
    lines = 0;
    blank = true;
    size_t i = at;
    if (opening && buf_.compare(at, 3, "\xEF\xBB\xBF") == 0) // the byte order mark
        i += 3;
    if (line_rules_ && !lines_before(i, opening, lines, end))
        return false;
    blank = buf_[i] == '\r' || buf_[i] == '\n';
    first = i;
    return true;
}

// Inlined: it runs for each quoted field.
inline __attribute__((always_inline)) bool table_chunks::plain_quoted(size_t &i, long &lines,
                                                                      size_t &end) {
    const char *const b = buf_.data();
    const size_t n = buf_.size();
    for (i++;;) {
        i = (size_t)(run_end(b + i, b + n + 1, '"', quoted_stop_) - b);
        const char c = b[i];
        if (i >= n || c == '\0' || ((c == '"' || c == '\r') && i + 1 >= n && !eof_)) {
            end = i >= n ? (eof_ ? n : std::string::npos) : c == '\0' ? i + 1 : std::string::npos;
            return false;
        }
        if (c == '"') {
            if (b[i + 1] != '"') {
                i++;
                return true;
            }
            i += 2;
            continue;
        }
        lines++;
        i += c == '\r' && b[i + 1] == '\n' ? 2 : 1;
    }
}

// Without the field rules, a quote opens a field only at the record's
// first byte or after a separator, so the bytes between quotes and line
// ends are passed sixteen at a time. quoted_stop_ then marks just what
// run_end looks for: the escape byte is NUL.
size_t table_chunks::plain_record_end(size_t at, bool opening, long &lines, bool &blank) {
    size_t first, end;
    if (!record_start(at, opening, lines, blank, first, end))
        return end;
    const char *const b = buf_.data(); // b[n] is the string's NUL: every run stops there
    const size_t n = buf_.size();
    for (size_t i = first;;) {
        i = (size_t)(run_end(b + i, b + n + 1, '"', quoted_stop_) - b);
        if (i >= n)
            return eof_ ? n : std::string::npos; // the last record may end with the file
        const char c = b[i];
        if (c == '\0')
            return i + 1;
        if (c == '"') {
            // A quote inside an unquoted field is one of its bytes.
            if (i > first && b[i - 1] != delimiter_)
                i++;
            else if (!plain_quoted(i, lines, end))
                return end;
            continue;
        }
        if (c == '\r' && i + 1 >= n && !eof_)
            return std::string::npos;
        lines++;
        return c == '\r' && b[i + 1] == '\n' ? i + 2 : i + 1;
    }
}

// The field rules' scan, a byte at a time.
size_t table_chunks::record_end_by_fields(size_t at, bool opening, long &lines, bool &blank) {
    size_t first, end;
    if (!record_start(at, opening, lines, blank, first, end))
        return end;
    size_t i = first;            // a copy, so that it stays in a register
    const char *b = buf_.data(); // b[n] is the string's NUL: every run stops there
    const size_t n = buf_.size();
    const size_t to_end = eof_ ? n : std::string::npos; // a record the buffer ends in
    bool quoted = false, field_start = true;
    while (i < n) {
        if (quoted) {
            while (!quoted_stop_[(unsigned char)b[i]])
                i++;
            if (i >= n)
                break;
            const char c = b[i];
            if (c == '\0')
                return i + 1;
            if (c == dialect_.escape) {
                if (!escaped(i, lines, end))
                    return end;
                continue;
            }
            if (c == '"') {
                if (i + 1 >= n && !eof_)
                    return std::string::npos;
                if (i + 1 < n && b[i + 1] == '"') {
                    i += 2;
                    continue;
                }
                quoted = false;
            } else if (c == '\r' || c == '\n') {
                if (c == '\r' && i + 1 >= n && !eof_)
                    return std::string::npos;
                lines++;
                if (c == '\r' && i + 1 < n && b[i + 1] == '\n')
                    i++;
            }
            i++;
            continue;
        }
        if (field_start) {
            while (space_[(unsigned char)b[i]])
                i++;
            if (b[i] == '"') {
                quoted = true;
                field_start = false;
                i++;
                continue;
            }
        }
        // A quote inside an unquoted field is one of its bytes.
        while (!plain_stop_[(unsigned char)b[i]])
            i++;
        if (i >= n)
            break;
        const char c = b[i];
        if (c == '\0')
            return i + 1;
        if (c == dialect_.escape) {
            if (!escaped(i, lines, end))
                return end;
            field_start = false;
            continue;
        }
        field_start = c == delimiter_;
        if (c == '\n') {
            lines++;
            return i + 1;
        }
        if (c == '\r') {
            if (i + 1 >= n && !eof_)
                return std::string::npos;
            lines++;
            return i + 1 < n && b[i + 1] == '\n' ? i + 2 : i + 1;
        }
        i++;
    }
    // The last record may end with the file.
    return to_end;
}

// At an escape byte: past it and the byte it makes field text, a line end
// (CRLF whole) counted as a line; false when the record ends there (an
// escape at the end of the file, refused by the reader, or a NUL) with
// `end` set, or when buf_ ends first (`end` npos).
bool table_chunks::escaped(size_t &i, long &lines, size_t &end) {
    const char *b = buf_.data();
    const size_t n = buf_.size();
    if (i + 1 >= n) {
        end = eof_ ? n : std::string::npos;
        return false;
    }
    const char c = b[i + 1];
    if (c == '\0') {
        end = i + 2;
        return false;
    }
    if (c == '\r' && i + 2 >= n && !eof_) {
        end = std::string::npos;
        return false;
    }
    lines += c == '\r' || c == '\n';
    i += c == '\r' && b[i + 2] == '\n' ? 3 : 2;
    return true;
}

bool table_chunks::cut(table_chunk &c, long &got, bool &blank_only, std::string &error) {
    const long wanted = records_ + (first_ && header_ ? 1 : 0);
    const long opening = header_ ? 2 : 1;
    got = 0;
    blank_only = true;
    size_t start = at_, bytes = 0;
    std::string &out = c.text;
    // Blank lines that end a text are no records, but are records before
    // others: a chunk does not end with one.
    bool blank = false;
    for (;;) {
        if (!blank && (got >= wanted || (got > (first_ && header_ ? 1 : 0) && bytes >= bytes_)))
            break;
        long lines = 0;
        bool empty = true;
        const size_t end = record_end(at_, first_ && got == 0, lines, empty);
        if (end == std::string::npos) {
            // The buffer is moved down before more is read: keep what this
            // chunk holds so far.
            out.append(buf_, start, at_ - start);
            if (!more(error)) {
                if (!error.empty())
                    return false;
                break;
            }
            start = at_;
            continue;
        }
        if (end == at_) // the end of the file
            break;
        if (first_ && got < opening)
            prefix_.append(buf_, at_, end - at_), prefix_lines_ += lines;
        bytes += end - at_;
        blank = empty;
        blank_only &= blank;
        at_ = end;
        line_ += lines;
        got++;
    }
    out.append(buf_, start, at_ - start);
    return true;
}

// The first pass keeps what it learned of each chunk; its last span is
// the bytes after the rows, to the end of the file.
void table_chunks::keep_span(const char *p, size_t n, long line) {
    spans_.push_back(span{digest(p, n), n, line});
}

// The header and first row that open each chunk after the first: no byte
// order mark in this copy, and a line end of its own after them, since a
// bare CR there would make one line end with an LF that opens the next
// chunk.
void table_chunks::settle_prefix() {
    if (prefix_.compare(0, 3, "\xEF\xBB\xBF") == 0)
        prefix_.erase(0, 3);
    if (!prefix_.empty() && prefix_.back() == '\r')
        prefix_ += '\n';
    else if (!prefix_.empty() && prefix_.back() != '\n')
        prefix_ += '\n', prefix_lines_++;
}

void table_chunks::set_opening(table_chunk &c, long chunk_line) const {
    c.skip = c.first ? 0 : 1;
    c.opening_lines = c.first ? 0 : prefix_lines_;
    c.line_offset = c.first ? 0 : chunk_line - (prefix_lines_ + 1);
}

bool table_chunks::next(table_chunk &c, std::string &error) {
    error.clear();
    c.text.clear();
    c.first = first_;
    if (ended_)
        return false;
    return digested_ ? next_kept(c, error) : next_cut(c, error);
}

bool table_chunks::next_cut(table_chunk &c, std::string &error) {
    if (first_ && buf_.empty() && !more(error) && !error.empty())
        return false;
    const long chunk_line = line_;
    if (!first_)
        c.text = prefix_;
    const size_t from = c.text.size();
    long got = 0;
    bool blank = false;
    if (!cut(c, got, blank, error))
        return false;
    keep_span(c.text.data() + from, c.text.size() - from, chunk_line);
    if (first_) {
        settle_prefix();
        first_ = false;
    } else if (got == 0 || blank) {
        // Nothing, or blank lines that end the table, which are no rows.
        digested_ = true;
        ended_ = true;
        return false;
    }
    set_opening(c, chunk_line);
    return true;
}

// The next span's bytes, after what `to` holds, as the first pass read
// them: as many, and the same. The last is read one byte further, since a
// table grown since is no more the one surveyed.
bool table_chunks::read_span(std::string &to, std::string &error) {
    const span &s = spans_[chunk_++];
    const size_t from = to.size(), last = chunk_ == spans_.size() ? 1 : 0;
    bool eof = false;
    if (!read_piece(f_, to, "the table", error, eof, s.bytes + last))
        return false;
    if (to.size() - from != s.bytes || digest(to.data() + from, s.bytes) != s.digest) {
        error = "the table changed while it was read";
        return false;
    }
    return true;
}

// A later pass reads each chunk where the first cut it. It reads on to the
// end of the table with the last one, since a listing asks for no more
// than its rows.
bool table_chunks::next_kept(table_chunk &c, std::string &error) {
    const long chunk_line = spans_[chunk_].line;
    c.first = chunk_ == 0;
    if (!c.first)
        c.text = prefix_;
    if (!read_span(c.text, error))
        return false;
    if (chunk_ + 1 == spans_.size()) {
        std::string rest;
        if (!read_span(rest, error))
            return false;
        ended_ = true;
    }
    set_opening(c, chunk_line);
    return true;
}

} // namespace lh
