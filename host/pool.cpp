// The pool with marks that the module allocates its rows from.
#include "pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace host {

namespace {

// Arena chunks start small, so a small listing stays small, and double up
// to this; calloc hands chunks this large over as fresh zero pages.
constexpr size_t first_chunk = 64 * 1024, largest_chunk = 4 * 1024 * 1024;

uint32_t size_word(const char *record) {
    uint32_t size;
    memcpy(&size, record, 4);
    return size;
}

} // namespace

pool::pool() {
    static uint32_t serial = 0;
    id_ = ++serial;
}

pool::~pool() {
    for (block &b : blocks_)
        free(b.p);
    for (chunk &c : chunks_)
        free(c.base);
}

void pool::use_arena(bool on) {
    if (blocks() != 0)
        throw std::logic_error("a pool changes mode only while empty");
    arena_ = on;
}

void *pool::alloc_otherwise(uint32_t size) {
    if (fail_countdown > 0 && --fail_countdown == 0)
        return nullptr;
    if (arena_)
        return arena_alloc(size);
    void *p = calloc(1, size ? size : 1);
    if (!p) {
        exhausted = true;
        return nullptr;
    }
    blocks_.push_back({p, size});
    bytes_ += size;
    return p;
}

void *pool::arena_alloc(uint32_t size) {
    if (chunks_.empty() || !fits(size)) {
        const size_t need = record_bytes(size);
        size_t capacity =
            chunks_.empty() ? first_chunk : std::min(chunks_.back().capacity * 2, largest_chunk);
        capacity = std::max(capacity, need + 4);
        chunks_.reserve(chunks_.size() + 1); // so that a failure here leaves the chunk unowned
        char *base = (char *)calloc(1, capacity);
        if (!base) {
            exhausted = true;
            return nullptr;
        }
        chunks_.push_back({base, capacity, 4, arena_blocks_, 0, 0});
    }
    return take(size);
}

void pool::release(uint32_t a, uint32_t b) {
    if (a != id_ || b > blocks()) {
        bad_releases++;
        return;
    }
    if (arena_) {
        arena_release(b);
        return;
    }
    while (blocks_.size() > b) {
        bytes_ -= blocks_.back().size;
        free(blocks_.back().p);
        blocks_.pop_back();
    }
}

// Chunks wholly after the mark go but the first of them, kept empty for the
// blocks that come next: a listing that releases every group to one mark
// would otherwise take a fresh chunk, and have it cleared whole, for each
// group. In the chunk that holds the mark and in the one kept, only the
// bytes of blocks taken after the mark are zeroed again.
void pool::arena_release(size_t keep) {
    size_t after = 0; // chunks wholly after the mark, at the end
    while (after < chunks_.size() && chunks_[chunks_.size() - 1 - after].first_block >= keep)
        after++;
    for (; after > 1; after--) {
        bytes_ -= chunks_.back().bytes;
        free(chunks_.back().base);
        chunks_.pop_back();
    }
    arena_blocks_ = keep;
    auto take_back = [this, keep](chunk &c) {
        size_t at = 4;
        for (size_t k = c.first_block; k < keep; k++)
            at += record_bytes(size_word(c.base + at));
        for (size_t r = at; r < c.used; r += record_bytes(size_word(c.base + r))) {
            const uint32_t size = size_word(c.base + r);
            c.bytes -= size;
            bytes_ -= size;
        }
        memset(c.base + at, 0, c.used - at);
        c.blocks = keep - c.first_block;
        c.used = at;
    };
    if (after == 1) {
        chunk &kept = chunks_.back();
        bytes_ -= kept.bytes;
        memset(kept.base + 4, 0, kept.used - 4);
        kept = {kept.base, kept.capacity, 4, keep, 0, 0};
    }
    if (chunks_.size() > after)
        take_back(chunks_[chunks_.size() - 1 - after]);
}

bool pool::owns(const void *p, size_t size) const {
    const char *q = (const char *)p;
    for (const block &b : blocks_) {
        const char *start = (const char *)b.p;
        if (q >= start && q + size <= start + b.size)
            return true;
    }
    for (const chunk &c : chunks_) {
        if (q < c.base || q >= c.base + c.used)
            continue;
        for (size_t r = 4; r < c.used; r += record_bytes(size_word(c.base + r))) {
            const char *start = c.base + r + 4;
            if (q >= start && q + size <= start + size_word(c.base + r))
                return true;
        }
    }
    return false;
}

} // namespace host
