// The reference host's value store: a kind byte and a word for each value (a
// 32-bit integer, or where the text or the 64-bit payload lies), five bytes
// for most values, so a table of ten million cells fits beside its text. The
// handle of the value at position k is k + 1, so no handle is 0; compact
// handles hold lent texts and small whole numbers themselves.
#ifndef LUMZPRLS_TOOLS_REFERENCE_HOST_VALUE_STORE_H
#define LUMZPRLS_TOOLS_REFERENCE_HOST_VALUE_STORE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rendering/number_text.h"
#include "rendering/render.h"
#include "rendering/terminal_text.h"
#include "survey/decimal.h"
#include "survey/survey.h"

namespace lh {

// How a text shows: as its own bytes, a column each (plain), over several
// lines (breaks), or otherwise (escapes, characters of other widths).
enum class text_look : uint8_t { other, plain, breaks };
inline text_look look_of(const char *bytes, uint32_t length) {
    return plain_text(bytes, length)     ? text_look::plain
           : memchr(bytes, '\n', length) ? text_look::breaks
                                         : text_look::other;
}
// Display columns of a text's widest line.
int32_t block_width(const char *bytes, size_t length);
inline int32_t text_width(const char *bytes, uint32_t length, text_look look) {
    return look == text_look::plain    ? (int32_t)length
           : look == text_look::breaks ? block_width(bytes, length)
                                       : raw_width(bytes, length);
}

class value_store {
  public:
    // `columns` gives each variable's number format; it outlives the store.
    // Compact, lent texts and small whole numbers are held in their handles,
    // not in the store: two of every three values of a typical table then
    // take no memory of their own.
    value_store(const std::vector<column> &columns, bool compact);
    value_store(const value_store &) = delete;
    value_store &operator=(const value_store &) = delete;
    // Forgets every value and stores the missing value again, first: a
    // trace counts handles from 1 in every listing.
    void clear();
    // When the table's size is known: values in all, and how many of them
    // hold 64 bits (doubles, wide integers, shares).
    void reserve(size_t values, size_t wide);
    // Bytes that outlive the listing, such as the table's own text: a text
    // stored from inside them, its terminating NUL inside too, is kept
    // where it lies instead of copied.
    void lend(const char *bytes, size_t size);

    uint32_t store_text(const char *bytes, uint32_t length, text_look look);
    // A handle holding an empty text, as storing one from the lent bytes
    // gives, for a host to keep in a descriptor (access 3); 0 when handles
    // are not compact or nothing lent ends one.
    uint32_t empty_handle() const { return empty_handle_; }
    // A deferred variable's number is not `compactable`: the replay turns it
    // into a share where it is stored.
    uint32_t store_whole(int64_t i, bool compactable);
    uint32_t store_whole(int32_t i, bool compactable); // the same, in 32 bits
    uint32_t store_real(double f);
    // A real the table wrote as the `size` bytes at `text`, a field of the
    // lent bytes, in a column of `decimals` places: held in its handle as
    // where its digits lie, `width` the columns it shows in; 0, storing
    // nothing, when handles are not compact or written_width finds
    // another shape.
    uint32_t store_written(const char *text, uint32_t size, int decimals, bool as_shown,
                           int32_t &width);
    // A stored number becomes its share of a total, or missing.
    void set_share(uint32_t handle, bool defined, double fraction);

    // The handle a host keeps in a descriptor (access 3) for an empty field.
    uint32_t missing_handle() const { return missing_handle_; }
    bool holds(uint32_t handle) const {
        return (handle & compact_tag) || (handle != 0 && handle <= kinds_.size());
    }
    // The value under a handle; missing for one the store does not hold.
    // read sets only the fields of the value's kind.
    void read(uint32_t handle, value &v) const;
    value at(uint32_t handle) const {
        value v;
        read(handle, v);
        return v;
    }
    // Lines of the value: more than 1 only for a text with line breaks.
    int32_t lines_at(uint32_t handle) const {
        return holds(handle) && (kind_of(handle) & breaks) ? text_lines(handle) : 1;
    }
    bool any_breaks() const { return any_breaks_; } // a stored text holds a line break
    std::string cell_text(int variable, uint32_t handle) const;
    int32_t width_of(int variable, uint32_t handle) const; // of its cell text
    // A stored number's exact value is the one its cell shows: the survey
    // chose each column's format so that it shows the value as written.
    bool number_value(int variable, uint32_t handle, decimal &d) const;

  private:
    // How a value is held: the word is the value itself (int32), an index
    // into wide_ (int64, real, share), or an offset of a NUL-terminated text
    // in texts_ (text) or in the lent bytes (lent, written: a real's
    // digits), or of a long lent text in wide_, its length above its offset
    // (long_lent); `breaks` marks a text with line breaks, `as_is` one that
    // shows as its own bytes.
    enum stored : uint8_t {
        s_missing,
        s_int32,
        s_int64,
        s_real,
        s_share,
        s_text,
        s_lent,
        s_written,
        s_long_lent
    };
    // From here a lent text keeps its length, so reading it back does not
    // scan it again: 13 bytes where a compact handle takes none, at most a
    // twentieth of its own.
    static constexpr uint32_t long_text = 256;
    static constexpr uint8_t breaks = 0x80, as_is = 0x40, flags = breaks | as_is;
    // A handle with the top bit set holds its value: bit 30 set, a whole
    // number in the other 30 bits; clear, the offset of a lent text in the
    // low 28, with bits 29 and 28 for `breaks` and `as_is`. No text with
    // breaks shows as is, so both bits set mark the offset of a written
    // real's digits. Any other handle is a position in the store, from 1.
    static constexpr uint32_t compact_tag = 0x80000000u, compact_whole = 0x40000000u,
                              compact_breaks = 0x20000000u, compact_as_is = 0x10000000u,
                              compact_written = compact_breaks | compact_as_is,
                              compact_word = 0x3fffffffu, compact_offset = 0x0fffffffu;
    static constexpr int64_t compact_int = (int64_t)1 << 29;

    uint8_t kind_of(uint32_t handle) const {
        if (!(handle & compact_tag))
            return kinds_[handle - 1];
        if (handle & compact_whole)
            return s_int32;
        if ((handle & compact_written) == compact_written)
            return s_written;
        return (uint8_t)(s_lent | (handle & compact_breaks ? breaks : 0) |
                         (handle & compact_as_is ? as_is : 0));
    }
    uint32_t word_of(uint32_t handle) const {
        if (!(handle & compact_tag))
            return words_[handle - 1];
        if (handle & compact_whole) // the 30 bits, sign and all
            return (uint32_t)((int32_t)(handle << 2) >> 2);
        return handle & compact_offset;
    }
    const char *text_at(uint32_t handle) const {
        const uint8_t held = kind_of(handle) & ~flags;
        if (held == s_long_lent)
            return lent_ + (uint32_t)wide_[word_of(handle)];
        return (held == s_lent || held == s_written ? lent_ : texts_.data()) + word_of(handle);
    }
    // The text lies in the lent bytes, its NUL too: it is kept in place.
    bool lent_here(const char *bytes, uint32_t length) const {
        if (!lent_ || bytes < lent_)
            return false;
        const size_t at = (size_t)(bytes - lent_);
        return at < lent_size_ && lent_size_ - at > length && bytes[length] == '\0';
    }
    int32_t text_lines(uint32_t handle) const;
    uint32_t copy_text(const char *bytes, uint32_t length); // into texts_: its offset
    uint32_t put(uint8_t kind, uint32_t word) {
        kinds_.push_back(kind);
        words_.push_back(word);
        return (uint32_t)kinds_.size();
    }
    uint32_t put_wide(uint8_t kind, uint64_t bits) {
        wide_.push_back(bits);
        return put(kind, (uint32_t)(wide_.size() - 1));
    }

    const std::vector<column> &columns_;
    const bool compact_;
    std::vector<uint8_t> kinds_;  // by handle - 1
    std::vector<uint32_t> words_; // by handle - 1
    std::vector<uint64_t> wide_;
    std::string texts_;
    const char *lent_ = nullptr;
    size_t lent_size_ = 0;
    bool any_breaks_ = false;
    uint32_t missing_handle_ = 0;
    uint32_t empty_handle_ = 0;
};

// Every row's cells are read through here, so it is inline.
inline void value_store::read(uint32_t handle, value &v) const {
    if (handle & compact_tag) {
        if (handle & compact_whole) {
            v.kind = value::integer;
            v.i = (int32_t)(handle << 2) >> 2; // the 30 bits, sign and all
            return;
        }
        if ((handle & compact_written) == compact_written) {
            v.kind = value::written;
            v.bytes = lent_ + (handle & compact_offset);
            return;
        }
        v.kind = value::text;
        v.bytes = lent_ + (handle & compact_offset);
        v.length = (uint32_t)strlen(v.bytes);
        v.plain = handle & compact_as_is;
        v.lines = handle & compact_breaks ? (uint16_t)text_lines(handle) : 1;
        return;
    }
    if (handle == 0 || handle > kinds_.size()) {
        v.kind = value::missing;
        return;
    }
    const uint8_t kind = kinds_[handle - 1];
    const uint32_t word = words_[handle - 1];
    switch (kind & ~flags) {
    case s_int32:
        v.kind = value::integer;
        v.i = (int32_t)word;
        return;
    case s_int64:
        v.kind = value::integer;
        v.i = (int64_t)wide_[word];
        return;
    case s_real:
    case s_share:
        v.kind = kind == s_real ? value::real : value::share;
        memcpy(&v.f, &wide_[word], 8);
        return;
    case s_text:
    case s_lent:
    case s_long_lent:
        v.kind = value::text;
        if ((kind & ~flags) == s_long_lent) {
            v.bytes = lent_ + (uint32_t)wide_[word];
            v.length = (uint32_t)(wide_[word] >> 32);
        } else {
            v.bytes = ((kind & ~flags) == s_lent ? lent_ : texts_.data()) + word;
            v.length = (uint32_t)strlen(v.bytes);
        }
        v.plain = kind & as_is;
        v.lines = kind & breaks ? (uint16_t)text_lines(handle) : 1;
        return;
    default:
        v.kind = value::missing;
    }
}

// The stores of every value, inline for the same reason.
inline uint32_t value_store::store_text(const char *bytes, uint32_t length, text_look look) {
    const uint8_t shows = look == text_look::plain ? as_is : look == text_look::breaks ? breaks : 0;
    any_breaks_ |= look == text_look::breaks;
    if (!lent_here(bytes, length))
        return put(s_text | shows, copy_text(bytes, length));
    const size_t at = (size_t)(bytes - lent_);
    if (length >= long_text)
        return put_wide(s_long_lent | shows, (uint64_t)length << 32 | at);
    return compact_ && at <= compact_offset ? compact_tag | (shows & breaks ? compact_breaks : 0) |
                                                  (shows & as_is ? compact_as_is : 0) | (uint32_t)at
                                            : put(s_lent | shows, (uint32_t)at);
}

inline uint32_t value_store::store_whole(int64_t i, bool compactable) {
    if (compact_ && compactable && i >= -compact_int && i < compact_int)
        return compact_tag | compact_whole | ((uint32_t)i & compact_word);
    return i >= INT32_MIN && i <= INT32_MAX ? put(s_int32, (uint32_t)i)
                                            : put_wide(s_int64, (uint64_t)i);
}

inline uint32_t value_store::store_whole(int32_t i, bool compactable) {
    if (compact_ && compactable && i >= -(int32_t)compact_int && i < (int32_t)compact_int)
        return compact_tag | compact_whole | ((uint32_t)i & compact_word);
    return put(s_int32, (uint32_t)i);
}

inline uint32_t value_store::store_written(const char *text, uint32_t size, int decimals,
                                           bool as_shown, int32_t &width) {
    if (!compact_ || !lent_ || text < lent_)
        return 0;
    const size_t at = (size_t)(text - lent_);
    // Read back up to its NUL, which must lie in the lent bytes too.
    if (at > compact_offset || at >= lent_size_ || lent_size_ - at <= size || text[size] != '\0')
        return 0;
    // A column whose numbers are all written as they show needs no look.
    width = as_shown && size <= widest_written ? (int32_t)size
                                               : (int32_t)written_width(text, size, decimals);
    return width > 0 ? compact_tag | compact_written | (uint32_t)at : 0;
}

inline uint32_t value_store::store_real(double f) {
    uint64_t bits;
    memcpy(&bits, &f, 8);
    return put_wide(s_real, bits);
}

} // namespace lh

#endif
