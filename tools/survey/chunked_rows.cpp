// A table's rows read a chunk at a time, each chunk surveyed on its own and
// the surveys merged into the whole table's.
#include "survey/chunked_rows.h"

namespace lh {

namespace {

// A form whose bytes clash is refused by the survey before any chunk is cut.
csv_dialect chunks_dialect(const table_form &form, const read_rules &rules) {
    csv_dialect d;
    std::string clash;
    reading_dialect(form, rules, d, clash);
    return d;
}

} // namespace

chunked_rows::chunked_rows(FILE *f, const table_form &form, const read_rules &rules, long records,
                           size_t bytes)
    : chunks_(f, chunks_dialect(form, rules), form.header, records, bytes), form_(form),
      rules_(rules), dialect_(chunks_dialect(form, rules)) {}

bool chunked_rows::read_chunk(held &h, std::string &error) {
    if (!chunks_.next(h.chunk, error))
        return false;
    h.shape = table_shape();
    // The opening it repeats holds the table's own first lines.
    return lh::survey(h.chunk.text, h.shape, rules_, error, form_,
                      line_map{h.chunk.opening_lines, h.chunk.line_offset});
}

bool chunked_rows::survey(table_shape &whole, std::string &error) {
    whole = table_shape();
    whole.header = form_.header;
    csv_dialect dialect;
    if (!reading_dialect(form_, rules_, dialect, error) || !chunks_.rewind(error))
        return false;
    held h;
    bool first = true;
    while (read_chunk(h, error)) {
        if (first)
            whole.header_fields = h.shape.header_fields;
        first = false;
        merge_columns(whole.cols, h.shape.cols);
        whole.rows += h.shape.rows - h.chunk.skip;
    }
    if (!error.empty())
        return false;
    if (choose_merged_formats(whole.cols)) {
        // Formats wider than one chunk's: every value is checked again.
        if (!chunks_.rewind(error))
            return false;
        while (read_chunk(h, error))
            check_piece(h.chunk.text.data(), h.shape, whole.cols);
        if (!error.empty())
            return false;
    }
    settle_merged(whole.cols);
    columns_ = whole.cols.size();
    return true;
}

bool chunked_rows::start(std::string &error) {
    held_.clear();
    return chunks_.rewind(error);
}

bool chunked_rows::open_chunk(held &h, std::string &error) {
    if (!chunks_.next(h.chunk, error))
        return false;
    h.reader = std::make_unique<csv_reader>(h.chunk.text, dialect_, rules_.longest_field);
    // The header, and the rows a chunk after the first opens with again.
    bool more = !form_.header || h.reader->next(header_, error);
    for (long k = 0; more && k < h.chunk.skip; k++)
        more = h.reader->next(header_, error);
    if (!more)
        h.reader.reset();
    return error.empty();
}

// A row as the survey's packed rows give it: missing words emptied, and a
// padded row's missing fields empty.
void chunked_rows::fill_row(std::vector<std::string_view> &row) const {
    if (!rules_.missing.empty())
        blank_missing(row, rules_);
    if (row.size() < columns_)
        row.resize(columns_);
}

bool chunked_rows::next(std::vector<std::string_view> &row, std::string &error) {
    error.clear();
    for (;;) {
        if (!held_.empty() && held_.back().reader) {
            held &h = held_.back();
            if (h.reader->next(row, error)) {
                fill_row(row);
                h.given++;
                return true;
            }
            if (!error.empty())
                return false;
            h.reader.reset();
        }
        // A chunk with no rows of its own is of no use to any block.
        if (!held_.empty() && held_.back().given == 0 && held_.size() > 1)
            held_.pop_back();
        held_.emplace_back();
        if (!open_chunk(held_.back(), error)) {
            held_.pop_back();
            return false;
        }
    }
}

bool chunked_rows::find_in_chunks(const chunk_visit &visit, std::string &error) {
    if (!start(error))
        return false;
    held h;
    while (read_chunk(h, error))
        if (visit(h.chunk.text.data(), h.shape,
                  line_map{h.chunk.opening_lines, h.chunk.line_offset}))
            return true;
    return false;
}

void chunked_rows::drop_older() {
    while (held_.size() > 1)
        held_.pop_front();
}

} // namespace lh
