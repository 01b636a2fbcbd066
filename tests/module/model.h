// A listing driven through the loaded module by a scripted host, and checked
// call by call against an independent model of what the module must do. The
// model predicts every host call (routine and arguments), the state of the
// context and descriptors the host sees at each call, every entry's result,
// the row list, and which pool blocks are left after a release.
#ifndef LUMZPRLS_TESTS_MODEL_H
#define LUMZPRLS_TESTS_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/call.h"
#include "host/image.h"
#include "host/listing.h"
#include "host/process.h"

namespace model {

using host::routine;

constexpr int max_vars = 8;

// What of the context and descriptors the module may write, as the host
// sees it at one moment.
struct snapshot {
    uint8_t status = 0;
    int32_t row_number = 0;
    uint32_t pending_a = 0, pending_b = 0;
    uint32_t rows = 0;
    uint32_t capture_cleared = 0, release_cleared = 0;
    int vars = 0; // descriptors 1..vars are tracked
    uint8_t access[max_vars + 1] = {};
    uint32_t handle[max_vars + 1] = {};
    uint32_t counter[max_vars + 1] = {};
};

// Everything the driver saw around one host call.
struct trace {
    snapshot before, after;
    uint32_t mark_a = 0, mark_b = 0; // what pool_mark wrote
    char code[4] = {};               // what finish_emit was handed
    size_t blocks_before = 0, blocks_after = 0;
    int host_blocks = 0; // blocks the host itself took during the call
    uint32_t host_bytes = 0;
};

class driver;

// The host's side of a run: the driver computes the usual answer of each
// routine, then the script may change it or the context.
struct script {
    virtual ~script() = default;
    // pool_alloc: true hands back a null block instead.
    virtual bool fail_alloc(size_t) { return false; }
    virtual void after(driver &, routine, host::call &, size_t, int32_t &) {}
};

// Pool blocks as the model accounts for them.
enum class block : uint8_t { host, node, list, values, leftover };

class driver {
  public:
    driver(host::process &host, host::image &image);
    ~driver();

    // Begins a listing on `l`: installs the behaviours, takes the record
    // copies the final check compares with, and clears the log.
    void start(host::listing &l, script &s);
    void set_script(script &s) { script_ = &s; }

    // True when the model holds a row list or a release would be skipped,
    // so the host must release once more before the listing is done.
    bool needs_release() const;
    // After the last release: nothing of the module's left behind.
    void check_released();
    // The same context runs a small clean listing; its log must equal that
    // of a new context.
    void check_fresh_listing();

    bool failed() const { return !error.empty(); }
    std::string error;
    size_t calls() const { return host_.log.size(); }
    int leftovers = 0;          // leftover nodes still in the pool at the end
    int failed_list_allocs = 0; // their bound
    size_t entry_calls = 0;
    size_t null_rows_passed = 0; // rows without a value array met by a pass

    // Knobs of the usual answers.
    int32_t layout_result = 1;
    std::vector<int32_t> line_counts; // per row_line_count call, cycled; empty: 1
    uint32_t next_handle = 0x1000;

    host::process &host() { return host_; }
    host::listing &listing() { return *l_; }
    int32_t dispatch(routine r, host::call &c);

  private:
    struct model_row {
        uint32_t node = 0, slots_addr = 0;
        int32_t tag = 0;
        std::vector<uint32_t> slots;
    };
    struct model_list {
        uint32_t addr = 0;
        uint32_t mark_a = 0, mark_b = 0;
        int32_t row_count = 0;
        uint8_t has_deferred = 0;
        std::vector<model_row> rows;
    };
    struct mismatch {};

    bool m_prologue(const char *name);
    bool m_start_list(uint32_t mark_a, uint32_t mark_b);
    void m_expect_store(int i, const variable_descriptor &d, uint32_t data, uint32_t value);
    void m_flush();
    void m_substitute(const model_row &row, bool replayed_only);
    void m_mask();
    uint32_t m_alloc(uint32_t size, block kind);

    const host::call &expect(routine r);
    void need(bool ok, const std::string &what);
    void need_arg(const host::call &c, size_t i, uint32_t v, const char *what);
    [[noreturn]] void fail(const std::string &what);

    template <class F> int32_t run(const char *name, int32_t actual, F model);
    snapshot take() const;
    void compare(const snapshot &want, const snapshot &got, const char *when);
    void compare_rows();
    bool replayed(int i) const;
    int tracked() const;
    uint32_t ctx_addr() const { return (uint32_t)(uintptr_t)&l_->ctx; }
    std::string where() const;

    host::process &host_;
    host::image &image_;
    host::listing *l_ = nullptr;
    script *script_ = nullptr;
    std::vector<trace> traces_;
    size_t cursor_ = 0;
    size_t line_call_ = 0;
    snapshot m_;
    bool list_present_ = false;
    model_list list_;
    std::vector<block> mirror_;
    size_t base_blocks_ = 0;
    listing_context ctx0_{};
    std::vector<variable_descriptor> vars0_;
    page_record page0_{};
    std::vector<uint8_t> access0_;
    std::string last_entry_;

    // The entries, last: clang-format stops joining short functions after a
    // directive inside a class.
  public:
    // Each entry on the listing's context, checked against the model.
#define LISTING_ENTRY(slot, name, result, params, args) result name params;
#include "listing/entry_list.h"
#undef LISTING_ENTRY

  private:
    // Model of each entry; consumes the log from `cursor_`.
#define LISTING_ENTRY(slot, name, result, params, args) result m_##name params;
#include "listing/entry_list.h"
#undef LISTING_ENTRY
};

// An output callback for listings that want one; recorded like a routine.
HOST_CALLED_FROM_IMAGE void callback(uint32_t cookie, uint32_t zero);

// Fills every byte the module must not write with a pattern, so that the
// final check sees any stray write.
void paint(host::listing &l);

} // namespace model

#endif
