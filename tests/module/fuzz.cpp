#include "fuzz.h"

#include <climits>
#include <cstring>
#include <vector>

namespace fuzz {
namespace {

using host::routine;

// splitmix64: the same numbers on every platform.
struct rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return n ? (uint32_t)(next() % n) : 0; }
    bool chance(uint32_t percent) { return below(100) < percent; }
    template <class T, size_t N> T pick(const T (&a)[N]) { return a[below(N)]; }
};

// The host's memory behind the descriptors.
struct host_data {
    uint8_t bytes[64];
    const uint8_t *bases[model::max_vars + 1];
};

// A host that answers at random: refusals, null blocks, status bits, odd
// line counts and results, handles left out, pending marks put back.
struct random_host : model::script {
    rng r;
    bool calm = false; // the final release: no faults
    uint32_t p_status = 0, p_refuse = 0, p_null = 0, p_odd = 0, p_mark = 0;
    uint32_t start_mark_a = 0, start_mark_b = 0;
    size_t faults = 0;

    bool fail_alloc(size_t) override {
        if (calm || !r.chance(p_null))
            return false;
        faults++;
        return true;
    }

    void after(model::driver &d, routine id, host::call &c, size_t, int32_t &result) override {
        if (calm)
            return;
        listing_context &ctx = d.listing().ctx;
        switch (id) {
        case routine::entry_check:
            if (r.chance(p_refuse)) {
                static const int32_t refusals[] = {1, -1, 2, INT_MIN, INT_MAX};
                result = r.pick(refusals);
                faults++;
            }
            break;
        case routine::row_line_count: {
            static const int32_t lines[] = {0, 1, 1, 2, 3, 5, -1, -4, 40};
            result = r.pick(lines);
            break;
        }
        case routine::finish_layout:
            if (r.chance(p_odd)) {
                static const int32_t layouts[] = {0, -1, INT_MIN, 7, 100, INT_MAX};
                result = r.pick(layouts);
                faults++;
            }
            break;
        case routine::deferred_finish:
        case routine::deferred_replay_row:
        case routine::write_row:
            if (r.chance(p_odd)) {
                static const int32_t failures[] = {1, -1, 2, INT_MIN};
                result = r.pick(failures);
                faults++;
            }
            break;
        default:
            if (!host::is_store(id))
                break;
            if (r.chance(p_odd)) {
                // A store that leaves no handle, or an unusual one.
                uint32_t &h = ctx.variables[c.sarg(1)].value_handle;
                h = r.chance(50) ? 0 : (uint32_t)r.next();
                faults++;
            }
            if (r.chance(10))
                d.listing().pool.alloc(8 + r.below(24)); // the host's own memory
            break;
        }
        if (r.chance(p_status)) {
            static const uint8_t bits[] = {0x01, 0x02, 0x08, 0x10, 0x40, 0x80};
            ctx.status |= r.pick(bits);
            faults++;
        }
        // A pending mark left by a host routine; always one that is still
        // valid: the mark taken when the listing began.
        if (r.chance(p_mark) && start_mark_a) {
            ctx.pending_mark_a = start_mark_a;
            ctx.pending_mark_b = start_mark_b;
        }
    }
};

const char *const option_texts[] = {nullptr, "", "r", "l", "rl", "lr", "RL", "xyz", " l r "};

void configure(rng &r, host::listing &l, host_data &data, int n) {
    static const uint8_t accesses[] = {0, 0, 0, 0, 1, 2, 2, 2, 3, 4, 5, 6, 7, 0x80, 0xFF, 0x42};
    static const uint8_t types[] = {' ', 'L', 'c', 'f', 'p', 'i', 'l', 's', 't', 'x', 0, 0xE9};
    static const int32_t deferrals[] = {0, 0, 0, -1, -1, 1, INT_MIN, 7};
    static const int32_t uses[] = {0, 0, 1, 1, -1, 3, INT_MIN};
    for (int i = 1; i <= n; i++) {
        variable_descriptor &d = l.var(i);
        d.access = r.pick(accesses);
        if (r.chance(5))
            d.access = (uint8_t)r.next();
        d.type_code = r.pick(types);
        d.length = r.below(17);
        d.capture_direct = r.chance(70) ? (uint8_t)(1 + r.below(255)) : 0;
        d.deferral = r.pick(deferrals);
        d.deferred_uses = r.pick(uses);
        d.value_handle = r.chance(50) ? 0 : (uint32_t)r.next();
        d.replay_counter = 0xC0FFEE;
        if ((d.access & access_mode_mask) == access_indirect) {
            // Indirect, now or once the mask has left only the mode bits:
            // the descriptor names the base pointer, which may be null; base
            // plus offset stays inside the data.
            d.data_ref = &data.bases[i];
            data.bases[i] = r.chance(15) ? nullptr : data.bytes + 8 + r.below(25);
            d.data_offset = (int32_t)r.below(33) - 8;
        } else {
            d.data_ref = r.chance(20) ? nullptr : data.bytes + r.below(49);
            d.data_offset = (int32_t)r.next();
        }
    }
}

} // namespace

uint64_t listing_seed(uint64_t seed, uint64_t index) {
    rng r{seed * 0x2545F4914F6CDD1Dull + index};
    return r.next();
}

std::string replay_hint(uint64_t seed) {
    return "make fuzz REPLAY=" + std::to_string(seed) +
           " (build/linux-x86/lumzprls_fuzz --replay " + std::to_string(seed) + ")";
}

outcome run_listing(model::driver &d, uint64_t seed) {
    rng r{seed};
    random_host h;
    h.r.s = r.next();

    int n = (int)r.below(7);
    const bool odd_count = r.chance(8);
    host::listing l(n);
    host_data data;
    for (uint8_t &b : data.bytes)
        b = (uint8_t)r.next();
    memset(data.bases, 0, sizeof data.bases);
    configure(r, l, data, n);

    listing_context &ctx = l.ctx;
    if (odd_count) {
        static const int32_t counts[] = {0, -1, INT_MIN};
        ctx.variable_count = r.pick(counts);
    }
    ctx.row_slots = n + (int32_t)r.below(3);
    if (r.chance(10))
        ctx.interface_version = (int32_t)r.below(2000000) - 1000;
    ctx.single_pass = r.chance(25) ? (uint8_t)(1 + r.below(255)) : 0;
    static const int32_t panels[] = {-1, 0, 1, 1, 1, 2, 3};
    ctx.panel_count = r.pick(panels);
    static const int32_t capacities[] = {-1, 0, 1, 3, 5, 12, 100};
    l.page.page_capacity = r.pick(capacities);
    if (r.chance(50)) {
        ctx.output_callback = model::callback;
        ctx.output_cookie = (uint32_t)r.next();
    }
    ctx.output_handle = (uint32_t)r.next();
    ctx.row_number = (int32_t)r.below(1000) - 10;
    if (r.chance(10)) {
        static const uint8_t bits[] = {0x01, 0x02, 0x04, 0x06, 0x80};
        ctx.status = r.pick(bits);
    }
    ctx.capture_cleared = ctx.release_cleared = 0xDEAD;

    // Host memory taken before the listing, and perhaps a pending mark.
    for (uint32_t k = r.below(3); k > 0; k--)
        l.pool.alloc(4 + r.below(40));
    l.pool.mark(&h.start_mark_a, &h.start_mark_b);
    if (r.chance(30)) {
        ctx.pending_mark_a = h.start_mark_a;
        ctx.pending_mark_b = h.start_mark_b;
        l.pool.alloc(12);
    }

    if (r.chance(50)) {
        h.p_status = 1 + r.below(6);
        h.p_refuse = r.below(8);
        h.p_null = r.below(8);
        h.p_odd = r.below(12);
        h.p_mark = r.below(10);
    }

    d.start(l, h);
    const uint32_t steps = 1 + r.below(14);
    for (uint32_t s = 0; s < steps && !d.failed(); s++) {
        const uint32_t what = r.below(100);
        const char *options = r.pick(option_texts);
        // A host that clears the status byte lets the write pass meet rows
        // a failed capture left without a value array.
        if (r.chance(5))
            ctx.status = 0;
        if (what < 50) {
            for (int k = (int)r.below(4); k > 0; k--)
                data.bytes[r.below(64)] = (uint8_t)r.next();
            d.zprls((int32_t)r.next());
        } else if (what < 60) {
            d.zprlse(options);
        } else if (what < 70) {
            d.zprlsp();
        } else if (what < 78) {
            d.zprlsf();
        } else if (what < 88) {
            d.zprlsep(options);
        } else {
            d.zprlsw2();
        }
    }
    // The host ends the listing: drops its stop bit and releases once more.
    h.calm = true;
    ctx.status &= (uint8_t)~1;
    d.zprlsf();

    outcome o;
    o.calls = d.calls();
    o.entries = d.entry_calls;
    o.faults = h.faults;
    o.null_rows = d.null_rows_passed;
    d.check_released();
    d.check_fresh_listing();
    o.leftovers = d.leftovers;
    o.error = d.error;
    return o;
}

} // namespace fuzz
