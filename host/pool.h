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
// given. In arena mode blocks are carved from large zero-filled chunks, each
// after a 4-byte size word and 8-byte aligned: no allocation per block, and
// a million rows cost a few dozen chunks. Either way a mark is (pool id,
// block count), release frees every block taken after it, and blocks(),
// bytes() and owns() are exact.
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
    // last chunk is taken inline.
    void *alloc(uint32_t size) {
        if (arena_ && fail_countdown == 0 && !chunks_.empty() && fits(size))
            return take(size);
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
    // Blocks lie back to back from `base` + 4: a size word, the block, then
    // padding to the next multiple of 8.
    struct chunk {
        char *base;
        size_t capacity, used; // bytes; `used` is where the next size word goes
        size_t first_block;    // blocks taken before this chunk's first
        size_t blocks, bytes;  // what the chunk holds
    };
    // A size word, the block, then padding to the next multiple of 8.
    static size_t record_bytes(uint32_t size) {
        return (4 + (size_t)(size ? size : 1) + 7) & ~(size_t)7;
    }
    bool fits(uint32_t size) const {
        return chunks_.back().capacity - chunks_.back().used >= record_bytes(size);
    }
    // A block from the last chunk, which fits it.
    void *take(uint32_t size) {
        chunk &c = chunks_.back();
        char *const record = c.base + c.used;
        memcpy(record, &size, 4);
        c.used += record_bytes(size);
        c.blocks++;
        c.bytes += size;
        arena_blocks_++;
        bytes_ += size;
        return record + 4;
    }
    void *alloc_otherwise(uint32_t size);
    void *arena_alloc(uint32_t size);
    void arena_release(size_t keep);

    uint32_t id_;
    bool arena_ = false;
    std::vector<block> blocks_;
    std::vector<chunk> chunks_;
    size_t arena_blocks_ = 0;
    size_t bytes_ = 0;
};

} // namespace host

#endif
