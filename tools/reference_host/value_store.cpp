// The value store. A handle is also the result of the routine that stored
// its value, so traces show it.
#include "reference_host/value_store.h"

#include <algorithm>

namespace lh {
// Widest line of a stored text that may hold line breaks, as it will show.
int32_t block_width(const char *p, size_t n) {
    int32_t widest = 0;
    size_t start = 0;
    for (size_t i = 0; i <= n; i++)
        if (i == n || p[i] == '\n') {
            widest = std::max(widest, raw_width(p + start, i - start));
            start = i + 1;
        }
    return widest;
}

value_store::value_store(const std::vector<column> &columns, bool compact)
    : columns_(columns), compact_(compact) {
    clear();
}

void value_store::clear() {
    kinds_.clear();
    words_.clear();
    wide_.clear();
    texts_.clear();
    any_breaks_ = false;
    missing_handle_ = put(s_missing, 0);
}

void value_store::reserve(size_t values, size_t wide) {
    kinds_.reserve(values);
    words_.reserve(values);
    wide_.reserve(wide);
}

void value_store::lend(const char *bytes, size_t size) {
    lent_ = bytes;
    lent_size_ = size;
    // Any NUL of the lent bytes ends an empty text: the first will do.
    const char *const nul = compact_ && bytes ? (const char *)memchr(bytes, 0, size) : nullptr;
    empty_handle_ = 0;
    if (nul && (size_t)(nul - bytes) <= compact_offset)
        empty_handle_ = store_text(nul, 0, look_of(nul, 0));
}

uint32_t value_store::copy_text(const char *bytes, uint32_t length) {
    const uint32_t offset = (uint32_t)texts_.size();
    texts_.append(bytes, length);
    texts_ += '\0';
    return offset;
}

void value_store::set_share(uint32_t handle, bool defined, double fraction) {
    const size_t k = handle - 1;
    if (!defined) {
        kinds_[k] = s_missing;
        return;
    }
    uint64_t bits;
    memcpy(&bits, &fraction, 8);
    if (kinds_[k] == s_real || kinds_[k] == s_int64 || kinds_[k] == s_share) {
        wide_[words_[k]] = bits;
    } else {
        wide_.push_back(bits);
        words_[k] = (uint32_t)(wide_.size() - 1);
    }
    kinds_[k] = s_share;
}

int32_t value_store::text_lines(uint32_t handle) const {
    const char *t = text_at(handle);
    return (int32_t)std::min<size_t>(1 + std::count(t, t + strlen(t), '\n'), 65535);
}

std::string value_store::cell_text(int variable, uint32_t handle) const {
    const column &col = columns_[(size_t)variable < columns_.size() ? variable : 0];
    std::string shown;
    append_cell_text(shown, at(handle), col.format, col.decimals);
    return shown;
}

int32_t value_store::width_of(int variable, uint32_t handle) const {
    const value v = at(handle);
    if (v.kind == value::text)
        return block_width(v.bytes, v.length);
    return (int32_t)cell_text(variable, handle).size(); // ASCII: a byte a column
}

bool value_store::number_value(int variable, uint32_t handle, decimal &d) const {
    if (!holds(handle))
        return false;
    const uint8_t kind = kind_of(handle);
    // A number shown as written is held as its text, or as its digits.
    const uint8_t held = kind & ~flags;
    if (held == s_written ||
        ((held == s_text || held == s_lent || held == s_long_lent) &&
         columns_[(size_t)variable < columns_.size() ? variable : 0].as_written)) {
        const char *text = text_at(handle);
        return read_decimal(text, text + strlen(text), d);
    }
    if (kind != s_int32 && kind != s_int64 && kind != s_real)
        return false;
    return read_decimal(cell_text(variable, handle), d);
}

} // namespace lh
