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

} // namespace

pool::pool() {
    static uint32_t serial = 0;
    id_ = ++serial;
}

pool::~pool() {
    for (block &b : blocks_)
        free(b.p);
    free_chunks();
}

void pool::free_chunks() {
    for (chunk &c : chunks_)
        free(c.base);
    chunks_.clear();
    runs_.clear();
    run_ = {{0, 0}, 0};
    next_ = limit_ = nullptr;
}

// An empty pool may still keep a chunk for the blocks to come: it goes, so
// that only arena mode has room to take blocks from.
void pool::use_arena(bool on) {
    if (blocks() != 0)
        throw std::logic_error("a pool changes mode only while empty");
    free_chunks();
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
    char *const at = aligned(next_, size);
    if (fits(at, size))
        return take(at, size);
    size_t capacity =
        chunks_.empty() ? first_chunk : std::min(chunks_.back().capacity * 2, largest_chunk);
    // A multiple of 8 longer than the block, as fits() has it.
    capacity = std::max(capacity, ((size_t)size + 8) & ~(size_t)7);
    // So that a failure here leaves the chunk unowned.
    chunks_.reserve(chunks_.size() + 1);
    runs_.reserve(runs_.size() + 1);
    char *base = capacity > size ? (char *)calloc(1, capacity) : nullptr;
    if (!base) {
        exhausted = true;
        return nullptr;
    }
    if (!chunks_.empty()) {
        chunks_.back().used = used(chunks_.size() - 1);
        runs_.push_back(run_);
    }
    chunks_.push_back({base, capacity, 0, arena_blocks_, runs_.size(), bytes_});
    run_ = {{size, size}, 0}; // which take() extends
    next_ = base;
    limit_ = base + capacity;
    return take(base, size);
}

// A size that does not go on the last run: the second of a run of one, or
// the first of a new run.
void pool::note_otherwise(uint32_t size) {
    if (run_.count == 0) {
        run_ = {{size, size}, 1};
        return;
    }
    if (run_.count == 1) {
        run_ = {{run_.size[0], size}, 2};
        return;
    }
    runs_.push_back(run_);
    run_ = {{size, size}, 1};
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
    if (chunks_.empty())
        return;
    // Every run in runs_ while the chunks are cut; run_ is none meanwhile.
    chunks_.back().used = used(chunks_.size() - 1);
    runs_.push_back(run_);
    run_ = {{0, 0}, 0};
    size_t after = 0; // chunks wholly after the mark, at the end
    while (after < chunks_.size() && chunks_[chunks_.size() - 1 - after].first_block >= keep)
        after++;
    for (; after > 1; after--) {
        free(chunks_.back().base);
        chunks_.pop_back();
    }
    arena_blocks_ = keep;
    if (after == 1) {
        chunk &kept = chunks_.back();
        memset(kept.base, 0, kept.used);
        runs_.resize(kept.first_run);
        bytes_ = chunks_.size() > 1 ? take_back(chunks_.size() - 2, keep) : 0;
        kept = {kept.base, kept.capacity, 0, keep, runs_.size(), bytes_};
        runs_.push_back({{0, 0}, 0});
    } else {
        bytes_ = take_back(chunks_.size() - 1, keep);
    }
    run_ = runs_.back();
    runs_.pop_back();
    next_ = chunks_.back().base + chunks_.back().used;
    limit_ = chunks_.back().base + chunks_.back().capacity;
}

// Chunk k, the last before any kept empty, holds the mark: its blocks from
// the mark on are zeroed and its runs cut there, the last of runs_. The
// bytes of the blocks kept.
size_t pool::take_back(size_t k, size_t keep) {
    chunk &c = chunks_[k];
    const size_t kept_blocks = keep - c.first_block;
    size_t end = 0, seen = 0, bytes = c.bytes_before; // where the last kept block ends
    walk(k, [&](size_t at, uint32_t size) {
        if (seen++ == kept_blocks)
            return false;
        end = at + footprint(size);
        bytes += size;
        return true;
    });
    memset(c.base + end, 0, c.used - end);
    c.used = end;
    size_t r = c.first_run, left = kept_blocks;
    while (left > runs_[r].count) {
        left -= runs_[r].count;
        r++;
    }
    runs_[r].count = (uint32_t)left;
    runs_.resize(r + (left > 0 || r == c.first_run ? 1 : 0));
    return bytes;
}

bool pool::owns(const void *p, size_t size) const {
    const char *q = (const char *)p;
    for (const block &b : blocks_) {
        const char *start = (const char *)b.p;
        if (q >= start && q + size <= start + b.size)
            return true;
    }
    for (size_t k = 0; k < chunks_.size(); k++) {
        const chunk &c = chunks_[k];
        if (q < c.base || q >= c.base + used(k))
            continue;
        bool found = false;
        walk(k, [&](size_t at, uint32_t block_size) {
            const char *start = c.base + at;
            found = q >= start && q + size <= start + block_size;
            return !found && start <= q;
        });
        if (found)
            return true;
    }
    return false;
}

} // namespace host
