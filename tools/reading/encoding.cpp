// The conversions: UTF-16 of either byte order, and Latin-1, to UTF-8.
#include "reading/encoding.h"

#include <cstdint>

namespace lh {
namespace {

// The range of `cp` picks one to four bytes: 0xE9 takes two, C3 A9. Surrogates and values past
// 0x10FFFF are not checked here; neither caller passes them.
void put_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | cp >> 6);
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | cp >> 12);
        out += (char)(0x80 | (cp >> 6 & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | cp >> 18);
        out += (char)(0x80 | (cp >> 12 & 0x3F));
        out += (char)(0x80 | (cp >> 6 & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

// Leaves `big` untouched when there is no mark.
bool utf16_mark(const std::string &t, bool &big) {
    if (t.size() >= 2 && (unsigned char)t[0] == 0xFF && (unsigned char)t[1] == 0xFE)
        big = false;
    else if (t.size() >= 2 && (unsigned char)t[0] == 0xFE && (unsigned char)t[1] == 0xFF)
        big = true;
    else
        return false;
    return true;
}

// ASCII text in UTF-16 has a NUL in every other byte of its first units.
bool looks_like_utf16(const std::string &t) {
    if (t.size() < 4)
        return false;
    // 41 00 42 00 sets `odd`, 00 41 00 42 sets `even`; both of the first two units must agree.
    const bool even = t[0] == '\0' && t[2] == '\0' && t[1] != '\0' && t[3] != '\0';
    const bool odd = t[1] == '\0' && t[3] == '\0' && t[0] != '\0' && t[2] != '\0';
    return even || odd;
}

// Where a unit lies, for messages: the byte offset from 1.
std::string at_byte(size_t i) {
    return "byte " + std::to_string(i + 1) + ": ";
}

// `start` skips the mark, if there is one. `text` is replaced only once every unit has converted,
// so a failure leaves it as it was.
bool from_utf16(std::string &text, size_t start, bool big, std::string &error) {
    const size_t n = text.size();
    // Checked first, so that unit(i) in the loop always has its second byte.
    if ((n - start) % 2 != 0) {
        error = "the UTF-16 table ends in half a character (an odd number of bytes)";
        return false;
    }
    auto unit = [&](size_t i) {
        const unsigned a = (unsigned char)text[i], b = (unsigned char)text[i + 1];
        return (uint32_t)(big ? a << 8 | b : b << 8 | a);
    };
    std::string out;
    out.reserve(n);
    for (size_t i = start; i < n; i += 2) {
        uint32_t cp = unit(i);
        // The second half is read only if it lies wholly in the text; a first half without one
        // falls to the error below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < n && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // The offset counts the mark's two bytes, which copy_utf16 relies on when it shifts
            // the number to the whole table.
            error = at_byte(i) + "half of a UTF-16 surrogate pair, which is no character";
            return false;
        }
        put_utf8(out, cp);
    }
    text.swap(out);
    return true;
}

void from_latin1(std::string &text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text)
        put_utf8(out, (unsigned char)c);
    text.swap(out);
}

} // namespace

bool to_utf8(std::string &text, const std::string &encoding, std::string &error) {
    bool big = false;
    // Comes before the mark test, since FF and FE are letters in Latin-1.
    if (encoding == "latin-1") {
        from_latin1(text);
        return true;
    }
    if (utf16_mark(text, big))
        return from_utf16(text, 2, big, error);
    // An ASCII first character has its NUL first only in big-endian order. Empty text converts to
    // empty text.
    if (encoding == "utf-16")
        return from_utf16(text, 0, !text.empty() && text[0] == '\0', error);
    if (looks_like_utf16(text)) {
        error = "the table looks like UTF-16 without a byte order mark (NUL bytes between "
                "its letters): try --encoding utf-16";
        return false;
    }
    return true;
}

} // namespace lh
