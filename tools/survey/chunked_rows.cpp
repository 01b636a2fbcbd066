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
      rules_(rules) {}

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
    return true;
}

bool chunked_rows::start(std::string &error) {
    held_.clear();
    left_ = 0;
    return chunks_.rewind(error);
}

bool chunked_rows::next(std::vector<std::string_view> &row, std::string &error) {
    error.clear();
    while (left_ == 0) {
        held_.emplace_back();
        held &h = held_.back();
        if (!read_chunk(h, error)) {
            held_.pop_back();
            return false;
        }
        h.rows = std::make_unique<packed_rows>(h.chunk.text.data(), h.shape);
        for (long k = 0; k < h.chunk.skip && k < h.shape.rows; k++)
            h.rows->next(row);
        left_ = h.shape.rows - h.chunk.skip;
        // A chunk with no rows of its own is of no use to any block.
        if (left_ <= 0 && held_.size() > 1) {
            held_.pop_back();
            left_ = 0;
        }
    }
    held_.back().rows->next(row);
    left_--;
    return true;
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
