#include "csv.h"

csv_reader::csv_reader(const std::string &text) : text_(text) {
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) // a byte order mark is no data
        pos_ = line_start_ = more_at_ = 3;
}

// Only line ends left: the table is over.
bool csv_reader::at_end() {
    if (pos_ < more_at_)
        return false;
    more_at_ = text_.find_first_not_of("\r\n", pos_);
    return more_at_ == std::string::npos;
}

void csv_reader::line_break() {
    if (text_[pos_++] == '\r' && pos_ < text_.size() && text_[pos_] == '\n')
        pos_++;
    line_++;
    line_start_ = pos_;
}

bool csv_reader::nul_at(size_t pos, std::string &error) const {
    error = "line " + std::to_string(line_) + ", column " + std::to_string(pos - line_start_ + 1) +
            ": a NUL byte, which no text holds";
    return false;
}

bool csv_reader::next(std::vector<std::string> &fields, std::string &error) {
    error.clear();
    if (at_end())
        return false;
    record_line_ = line_;
    size_t count = 0;
    const size_t n = text_.size();
    const char *t = text_.data();
    for (;;) {
        if (count == fields.size())
            fields.emplace_back();
        std::string &field = fields[count++];
        field.clear();
        if (pos_ < n && t[pos_] == '"') {
            const long opened = line_;
            pos_++;
            for (;;) {
                if (pos_ >= n) {
                    error = "line " + std::to_string(opened) + ": a quoted field is not closed";
                    return false;
                }
                const char ch = t[pos_];
                if (ch == '"') {
                    pos_++;
                    if (pos_ < n && t[pos_] == '"') {
                        field += '"';
                        pos_++;
                        continue;
                    }
                    break;
                }
                if (ch == '\r' || ch == '\n') {
                    line_break();
                    field += '\n';
                    continue;
                }
                if (ch == '\0')
                    return nul_at(pos_, error);
                field += ch;
                pos_++;
            }
            if (pos_ < n && t[pos_] != ',' && t[pos_] != '\n' && t[pos_] != '\r') {
                error = "line " + std::to_string(line_) + ": text after a closing quote";
                return false;
            }
        } else {
            size_t end = pos_;
            while (end < n && t[end] != ',' && t[end] != '\n' && t[end] != '\r' && t[end] != '\0')
                end++;
            if (end < n && t[end] == '\0')
                return nul_at(end, error);
            field.assign(t + pos_, end - pos_);
            pos_ = end;
        }
        if (pos_ >= n || t[pos_] != ',') {
            if (pos_ < n)
                line_break();
            fields.resize(count);
            return true;
        }
        pos_++; // the comma
    }
}
