#include "procedure/sorted_runs.h"

#include <algorithm>
#include <cstring>

namespace lh {

void record_fields(const char *record, std::vector<std::string_view> &fields) {
    for (std::string_view &f : fields) {
        const size_t size = strlen(record);
        f = std::string_view(record, size);
        record += size + 1;
    }
}

bool run_merge::start(const std::vector<spool *> &runs, std::string &error) {
    inputs_.resize(runs.size());
    heap_.clear();
    any_taken_ = false;
    for (size_t i = 0; i < runs.size(); i++) {
        input &in = inputs_[i];
        in.file = runs[i];
        in.fields.resize(fields_);
        in.cells.resize(order_.count());
        in.exact.resize(order_.exact_count());
        bool more = false;
        if (!in.file->rewind(error) || !read(in, more, error))
            return false;
        if (more)
            heap_.push_back(i);
    }
    const auto later = [this](size_t a, size_t b) { return after(a, b); };
    std::make_heap(heap_.begin(), heap_.end(), later);
    return true;
}

// Keys read once a record, when it is read.
bool run_merge::read(input &in, bool &more, std::string &error) {
    more = in.file->get(in.record, error);
    if (!more)
        return error.empty();
    record_fields(in.record.c_str(), in.fields);
    order_.decode(in.fields.data(), in.cells.data(), in.exact.data());
    return true;
}

bool run_merge::after(size_t a, size_t b) const {
    const int c = order_.compare(inputs_[a].cells.data(), inputs_[b].cells.data());
    return c != 0 ? c > 0 : a > b;
}

// The record given last is read past only now, so that it stays while the
// caller uses it.
bool run_merge::next(const std::string *&record, std::string &error) {
    const auto later = [this](size_t a, size_t b) { return after(a, b); };
    if (any_taken_) {
        any_taken_ = false;
        bool more = false;
        if (!read(inputs_[taken_], more, error))
            return false;
        if (more) {
            heap_.push_back(taken_);
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
    }
    if (heap_.empty())
        return false;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    taken_ = heap_.back();
    heap_.pop_back();
    any_taken_ = true;
    record = &inputs_[taken_].record;
    return true;
}

sorted_runs::sorted_runs(chunked_rows &table, const table_shape &t, const row_order &order,
                         long run_rows, size_t fan_in)
    : table_(table), t_(t), order_(order), run_rows_(run_rows),
      fan_in_(std::max<size_t>(fan_in, 2)), final_(order, t.cols.size()) {}

bool sorted_runs::sort(std::string &error, const std::function<void(long read)> &on_read) {
    if (!table_.start(error))
        return false;
    const size_t width = t_.cols.size();
    std::vector<std::string_view> row;
    long read = 0;
    for (bool more = true; more;) {
        fields_.clear();
        size_t rows = 0;
        while ((long)rows < run_rows_ && (more = table_.next(row, error))) {
            // The chunks of the runs before are spooled, done with.
            if (rows == 0)
                table_.drop_older();
            fields_.insert(fields_.end(), row.begin(), row.begin() + width);
            rows++;
            read++;
            if (on_read && (read & 1023) == 0)
                on_read(read);
        }
        if (!error.empty())
            return false;
        if (rows > 0 && !spool_run(rows, error))
            return false;
    }
    if (read != t_.rows) {
        error = "the table has fewer rows than when it was first read";
        return false;
    }
    // The passes merge what is left, fan_in runs at most.
    while (runs_.size() > fan_in_)
        if (!merge_last(fan_in_, error))
            return false;
    return true;
}

// One run: its keys read once a row, its rows sorted stably and written in
// that order; then merged with those before it once fan_in runs of its
// level are there, so that runs stay few however long the table.
bool sorted_runs::spool_run(size_t rows, std::string &error) {
    const size_t width = t_.cols.size(), k = order_.count(), x = order_.exact_count();
    cells_.resize(rows * k);
    exact_.resize(rows * x);
    for (size_t r = 0; r < rows; r++)
        order_.decode(&fields_[r * width], &cells_[r * k], exact_.data() + r * x);
    sort_rows(order_, cells_.data(), rows, order_of_);
    run r;
    r.file = std::make_unique<spool>();
    if (!r.file->open(error))
        return false;
    for (uint32_t i : order_of_) {
        record_.clear();
        for (size_t j = 0; j < width; j++)
            record_.append(fields_[i * width + j]).push_back('\0');
        if (!r.file->put(record_.data(), record_.size(), error))
            return false;
    }
    runs_.push_back(std::move(r));
    for (;;) {
        const size_t n = runs_.size();
        if (n < fan_in_ || runs_[n - fan_in_].level != runs_[n - 1].level)
            return true;
        if (!merge_last(fan_in_, error))
            return false;
    }
}

// The last `count` runs become one, a level up.
bool sorted_runs::merge_last(size_t count, std::string &error) {
    const size_t first = runs_.size() - count;
    std::vector<spool *> in;
    int level = 0;
    for (size_t i = first; i < runs_.size(); i++) {
        in.push_back(runs_[i].file.get());
        level = std::max(level, runs_[i].level + 1);
    }
    run merged;
    merged.file = std::make_unique<spool>();
    merged.level = level;
    if (!merged.file->open(error))
        return false;
    run_merge m(order_, t_.cols.size());
    if (!m.start(in, error))
        return false;
    const std::string *record;
    while (m.next(record, error))
        if (!merged.file->put(record->data(), record->size(), error))
            return false;
    if (!error.empty())
        return false;
    runs_.resize(first); // their files go with them
    runs_.push_back(std::move(merged));
    return true;
}

bool sorted_runs::start(std::string &error) {
    pieces_.clear();
    held_bytes_ = 0;
    std::vector<spool *> in;
    for (run &r : runs_)
        in.push_back(r.file.get());
    return final_.start(in, error);
}

bool sorted_runs::next(std::vector<std::string_view> &row, std::string &error) {
    const std::string *record;
    if (!final_.next(record, error))
        return false;
    char *p = hold(record->size());
    memcpy(p, record->data(), record->size());
    row.resize(t_.cols.size());
    record_fields(p, row);
    return true;
}

char *sorted_runs::hold(size_t n) {
    if (pieces_.empty() || pieces_.back().size - pieces_.back().used < n) {
        piece p;
        p.size = std::max(piece_size_, n);
        p.bytes.reset(new char[p.size]);
        pieces_.push_back(std::move(p));
    }
    piece &p = pieces_.back();
    char *at = p.bytes.get() + p.used;
    p.used += n;
    held_bytes_ += n;
    return at;
}

// The piece the last row lies in stays. A block that took more than a
// piece makes the next pieces as large as two of it, so that a block's
// rows mostly lie in the piece its first row does, which the store lends.
void sorted_runs::drop_older() {
    piece_size_ = std::max(piece_size_, 2 * held_bytes_);
    pieces_.erase(pieces_.begin(), pieces_.end() - 1);
    held_bytes_ = 0;
}

} // namespace lh
