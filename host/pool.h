// The pool with marks that the module takes its rows from. Blocks come
// zero-filled, and a release frees exactly the blocks taken after its mark.
#ifndef LUMZPRLS_HOST_POOL_H
#define LUMZPRLS_HOST_POOL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace host {

// A pool with marks. By default every block is its own zero-filled
// allocation, so the sanitizers see the exact bounds of what the module was
// given. In arena mode blocks are carved back to back from large zero-filled
// chunks, each at its natural alignment (8 bytes for a size that is a
// multiple of 8, else 4: a type's alignment divides its size): no allocation
// per block, and a million rows cost a few dozen chunks. The arena keeps the
// sizes of its blocks as runs, not a word a block, since a listing takes the
// same two sizes in turn. Either way a mark is (pool id, block count),
// release frees every block taken after it, and blocks(), bytes() and
// owns() are exact.
class pool {
  public:
    pool();
    ~pool();
    pool(const pool &) = delete;
    pool &operator=(const pool &) = delete;

    uint32_t handle() const { return (uint32_t)(uintptr_t)this; }
    static pool *from(uint32_t handle) { return (pool *)(uintptr_t)handle; }

    // Only while the pool holds no block.
    void use_arena(bool on);
    bool arena() const { return arena_; }

    // Every row's blocks come from here: a block that fits the arena's
    // last chunk is taken inline. Outside arena mode, and with no chunk,
    // the room is empty, so no block fits it.
    void *alloc(uint32_t size) {
        if (fail_countdown == 0) {
            char *const at = aligned(next_, size);
            if (fits(at, size))
                return take(at, size);
        }
        return alloc_otherwise(size);
    }
    void mark(uint32_t *a, uint32_t *b) const {
        *a = id_;
        *b = (uint32_t)blocks();
    }
    void release(uint32_t a, uint32_t b);

    size_t blocks() const { return arena_ ? arena_blocks_ : blocks_.size(); }
    size_t bytes() const { return bytes_; }
    bool owns(const void *p, size_t size) const; // inside one live block
    int bad_releases = 0;                        // marks not of this pool or beyond its end
    int fail_countdown = 0;                      // >0: that allocation from now returns null
    bool exhausted = false;                      // an allocation returned null for want of memory

  private:
    struct block {
        void *p;
        uint32_t size;
    };
    struct chunk {
        char *base;
        size_t capacity, used; // bytes; the last chunk's `used` is next_, kept here when not last
        size_t first_block;    // blocks taken before this chunk's first
        size_t first_run;      // in runs_: the chunk's runs last to the next chunk's first
        size_t bytes_before;   // bytes of the blocks before its first
    };
    // `count` blocks of sizes size[0], size[1], size[0]...: a run of one
    // size has both the same. Every chunk has a run, maybe of no block; the
    // last chunk's last is run_, the others are in runs_.
    struct size_run {
        uint32_t size[2];
        uint32_t count;
    };
    // Chunks start 8-aligned, so an address aligns as its offset does.
    static uintptr_t aligned(uintptr_t at, uint32_t size) {
        const uintptr_t mask = size % 8 == 0 ? 7 : 3;
        return (at + mask) & ~mask;
    }
    static char *aligned(char *at, uint32_t size) { return (char *)aligned((uintptr_t)at, size); }
    static size_t footprint(uint32_t size) { return ((size_t)(size ? size : 1) + 3) & ~(size_t)3; }
    // The room from `at` is a multiple of 4: a block shorter than it fits,
    // footprint and all, and no footprint is summed past it.
    bool fits(const char *at, uint32_t size) const { return size < (size_t)(limit_ - at); }
    // A block at `at` in the last chunk, which fits it.
    void *take(char *at, uint32_t size) {
        next_ = at + footprint(size);
        arena_blocks_++;
        bytes_ += size;
        if (size == run_.size[run_.count % 2])
            run_.count++;
        else
            note_otherwise(size);
        return at;
    }
    void note_otherwise(uint32_t size);
    size_t runs_end(size_t k) const {
        return k + 1 < chunks_.size() ? chunks_[k + 1].first_run : runs_.size() + 1;
    }
    const size_run &run_at(size_t r) const { return r < runs_.size() ? runs_[r] : run_; }
    size_t used(size_t k) const {
        return k + 1 < chunks_.size() ? chunks_[k].used : (size_t)(next_ - chunks_[k].base);
    }
    // Calls v(offset, size) for the blocks of chunk k in turn, until it
    // returns false.
    template <class visit> void walk(size_t k, visit &&v) const {
        size_t at = 0;
        for (size_t r = chunks_[k].first_run; r < runs_end(k); r++)
            for (uint32_t i = 0; i < run_at(r).count; i++) {
                const uint32_t size = run_at(r).size[i % 2];
                at = aligned(at, size);
                if (!v(at, size))
                    return;
                at += footprint(size);
            }
    }
    void *alloc_otherwise(uint32_t size);
    void *arena_alloc(uint32_t size);
    void arena_release(size_t keep);
    size_t take_back(size_t k, size_t keep);
    void free_chunks();

    uint32_t id_;
    bool arena_ = false;
    std::vector<block> blocks_;
    std::vector<chunk> chunks_;
    std::vector<size_run> runs_;
    size_run run_ = {{0, 0}, 0};
    char *next_ = nullptr, *limit_ = nullptr; // the last chunk's room
    size_t arena_blocks_ = 0;
    size_t bytes_ = 0;
};

} // namespace host

#endif
