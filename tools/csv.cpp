#include "csv.h"

csv_reader::csv_reader(const std::string &text) : text_(text) {
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) // a byte order mark is no data
        pos_ = 3;
}

bool csv_reader::next(std::vector<std::string> &fields, std::string &error) {
    error.clear();
    if (pos_ >= text_.size())
        return false;
    record_line_ = line_;
    size_t count = 0;
    const size_t n = text_.size();
    for (;;) {
        if (count == fields.size())
            fields.emplace_back();
        std::string &field = fields[count++];
        field.clear();
        if (pos_ < n && text_[pos_] == '"') {
            const long opened = line_;
            pos_++;
            for (;;) {
                if (pos_ >= n) {
                    error = "line " + std::to_string(opened) + ": a quoted field is not closed";
                    return false;
                }
                char ch = text_[pos_++];
                if (ch == '"') {
                    if (pos_ < n && text_[pos_] == '"') {
                        field += '"';
                        pos_++;
                        continue;
                    }
                    break;
                }
                if (ch == '\r' && pos_ < n && text_[pos_] == '\n')
                    continue;
                if (ch == '\n')
                    line_++;
                field += ch;
            }
            if (pos_ < n && text_[pos_] != ',' && text_[pos_] != '\n' &&
                !(text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') &&
                !(text_[pos_] == '\r' && pos_ + 1 == n)) {
                error = "line " + std::to_string(line_) + ": text after a closing quote";
                return false;
            }
        } else {
            size_t end = pos_;
            while (end < n && text_[end] != ',' && text_[end] != '\n')
                end++;
            size_t stop = end;
            if (stop > pos_ && text_[stop - 1] == '\r' && (stop == n || text_[stop] == '\n'))
                stop--;
            field.assign(text_, pos_, stop - pos_);
            pos_ = end;
        }
        if (pos_ < n && text_[pos_] == '\r')
            pos_++;
        if (pos_ >= n || text_[pos_] == '\n') {
            if (pos_ < n) {
                pos_++;
                line_++;
            }
            fields.resize(count);
            return true;
        }
        pos_++; // the comma
    }
}
