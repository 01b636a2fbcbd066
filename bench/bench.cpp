// lumzprls_bench: the listing entries of the twin against a null host, each
// workload beside a baseline loop that makes the same host calls directly.
//
//   lumzprls_bench [--quick] [--tsv FILE]   time every workload, print ratios
//   lumzprls_bench --instr KIND R V P CAP   run one workload once, counted by
//                                           callgrind (--collect-atstart=no)
//   lumzprls_bench --stack                  deepest stack of each entry
//   lumzprls_bench --memory                 pool bytes per captured row
//
// Before any figure is printed, every workload is run once through the host
// stand-in's recorder, module and baseline alike, and the two call logs must
// agree; the recorder is never used while timing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <time.h>
#include <vector>

#include <valgrind/callgrind.h>

#include "../host/call.h"
#include "../host/image.h"
#include "../host/pe_image.h"
#include "../host/pool.h"
#include "../host/process.h"
#include "null_host.h"

namespace bench {
namespace {

enum class kind { capture, page, replay, finish };
const char *const kind_names[] = {"capture", "page", "replay", "finish"};

struct workload {
    kind what;
    int rows;
    int variables;
    bool indirect = false;
    const char *types = "i"; // cycled over the variables
    int panels = 1;
    int32_t capacity = 60;
};

// Entry points as the vector holds them.
struct entries {
#define LISTING_ENTRY(slot, name, result, params, args) result(*name) LISTING_PARAMETERS params;
#include "../listing/entry_list.h"
#undef LISTING_ENTRY
};

const char finish_options[] = "rl";

// One listing's host records. Each variable has its own 24-byte value area;
// in indirect mode `data_ref` holds the address of a base pointer and the
// value lies 8 bytes past the base.
struct listing_setup {
    listing_context ctx{};
    std::vector<variable_descriptor> vars;
    page_record page{};
    std::vector<uint64_t> values;
    std::vector<const uint8_t *> bases;

    listing_setup(const workload &w, uint32_t pool, bool deferred = false)
        : vars((size_t)w.variables + 1), values(3 * ((size_t)w.variables + 1)),
          bases((size_t)w.variables + 1) {
        ctx.pool = pool;
        ctx.variables = vars.data();
        ctx.variable_count = w.variables;
        ctx.row_slots = w.variables;
        ctx.page = &page;
        ctx.panel_count = w.panels;
        ctx.interface_version = interface_version_expected;
        ctx.output_handle = 0x0707;
        page.page_capacity = w.capacity;
        const size_t ntypes = strlen(w.types);
        for (int i = 1; i <= w.variables; i++) {
            variable_descriptor &d = vars[i];
            uint8_t *area = (uint8_t *)&values[3 * (size_t)i];
            d.type_code = (uint8_t)w.types[(size_t)(i - 1) % ntypes];
            d.length = 8;
            d.capture_direct = 1;
            memcpy(area + 8, "abcdefgh", 8);
            bases[i] = area;
            if (w.indirect) {
                d.access = access_indirect;
                d.data_ref = &bases[i];
                d.data_offset = 8;
            } else {
                d.access = access_direct;
                d.data_ref = area + 8;
            }
            if (deferred) {
                d.deferral = -1;
                d.deferred_uses = 1;
            }
        }
    }

    // Back to the state before the first row of a listing.
    void restart() {
        ctx.rows = nullptr;
        ctx.row_number = 0;
        ctx.status = 0;
    }

    const uint8_t *value_of(const variable_descriptor &d) const {
        if (d.access == access_indirect)
            return *(const uint8_t *const *)d.data_ref + d.data_offset;
        return (const uint8_t *)d.data_ref;
    }
};

// ---- baselines: the same host calls, made directly ----

void baseline_capture(const host_functions &h, listing_setup &l, int rows) {
    listing_context *ctx = &l.ctx;
    const int count = ctx->variable_count;
    for (int r = 0; r < rows; r++) {
        h.entry_check(ctx, "zprls");
        uint32_t a, b;
        h.pool_mark(ctx->pool, &a, &b);
        h.pool_alloc(ctx->pool, sizeof(row_node));
        if (r == 0)
            h.pool_alloc(ctx->pool, sizeof(row_list));
        h.pool_alloc(ctx->pool, ((uint32_t)ctx->row_slots + 1) * 4);
        for (int i = 1; i <= count; i++) {
            const variable_descriptor &d = l.vars[(size_t)i];
            const uint8_t *v = l.value_of(d);
            uint64_t bits;
            switch (d.type_code) {
            case 'i':
            case 'l':
                h.store_int(ctx, i, *(const int32_t *)v);
                break;
            case 's':
                h.store_int(ctx, i, *(const int16_t *)v);
                break;
            case 'L':
                memcpy(&bits, v, 8);
                h.store_int64(ctx, i, bits);
                break;
            case 'f':
            case 'p':
                memcpy(&bits, v, 8);
                h.store_double(ctx, i, bits, d.length);
                break;
            case 'c':
                h.store_char(ctx, i, d.data_ref, d.length);
                break;
            case 't':
                h.store_text(ctx, i, d.data_ref, d.length);
                break;
            }
        }
    }
}

void baseline_panels(const host_functions &h, listing_context *ctx, int rows) {
    for (int p = 1; p <= ctx->panel_count; p++) {
        const int32_t capacity = ctx->page->page_capacity;
        int32_t lines = 0;
        for (int r = 0; r < rows; r++) {
            lines += h.row_line_count(ctx, p);
            if (lines > capacity)
                break;
        }
        h.page_prepare(ctx, lines);
        for (int r = 0; r < rows; r++)
            h.write_row(ctx, p, r);
    }
    h.flush_output(ctx->output_handle);
}

void baseline_page(const host_functions &h, listing_setup &l, int rows) {
    h.entry_check(&l.ctx, "zprlsp");
    baseline_panels(h, &l.ctx, rows);
}

void baseline_replay(const host_functions &h, listing_setup &l, int rows) {
    listing_context *ctx = &l.ctx;
    h.entry_check(ctx, "zprlsw2");
    for (int r = 0; r < rows; r++)
        h.deferred_replay_row(ctx);
    h.deferred_replay_end(ctx);
}

void baseline_finish(const host_functions &h, listing_setup &l, int rows, uint32_t mark_a,
                     uint32_t mark_b) {
    listing_context *ctx = &l.ctx;
    h.entry_check(ctx, "zprlsep");
    h.entry_check(ctx, "zprlse");
    h.finish_prepare(ctx);
    h.finish_measure(ctx, 0);
    h.finish_layout(ctx, finish_options, 0);
    const char code[4] = {'t', 'r', 'l', 0};
    h.finish_emit(ctx, 0, code);
    h.entry_check(ctx, "zprlsp");
    baseline_panels(h, ctx, rows);
    h.entry_check(ctx, "zprlsf");
    h.pool_release(ctx->pool, mark_a, mark_b);
}

// ---- the module's side ----

void module_capture(const entries &e, listing_setup &l, int rows) {
    for (int r = 0; r < rows; r++)
        e.zprls(&l.ctx, r);
}

// ---- one workload, prepared, run and checked ----

struct runner {
    const entries &e;
    const host_functions &h;
    const workload &w;
    listing_setup l;
    uint32_t mark_a = 0, mark_b = 0;

    runner(const entries &ent, const host_functions &fns, const workload &wl, uint32_t pool)
        : e(ent), h(fns), w(wl), l(wl, pool, wl.what == kind::replay) {}

    // Untimed: what must be in place before the timed stretch.
    void prepare() {
        l.restart();
        if (w.what == kind::capture)
            return;
        module_capture(e, l, w.rows);
        if (l.ctx.rows) {
            mark_a = l.ctx.rows->release_mark_a;
            mark_b = l.ctx.rows->release_mark_b;
        }
    }
    bool needs_fresh_rows() const { return w.what == kind::capture || w.what == kind::finish; }

    void run_module() {
        switch (w.what) {
        case kind::capture:
            module_capture(e, l, w.rows);
            break;
        case kind::page:
            e.zprlsp(&l.ctx);
            break;
        case kind::replay:
            e.zprlsw2(&l.ctx);
            break;
        case kind::finish:
            e.zprlsep(&l.ctx, finish_options);
            break;
        }
    }
    void run_baseline() {
        switch (w.what) {
        case kind::capture:
            baseline_capture(h, l, w.rows);
            break;
        case kind::page:
            baseline_page(h, l, w.rows);
            break;
        case kind::replay:
            baseline_replay(h, l, w.rows);
            break;
        case kind::finish:
            baseline_finish(h, l, w.rows, mark_a, mark_b);
            break;
        }
    }
};

// ---- checking the baselines against the module, through the recorder ----

struct context_switch {
    host::image &img;
    host_handle *back;
    context_switch(host::image &i, host_handle *to, host_handle *from) : img(i), back(from) {
        img.mcn_main(to, 0x5157);
    }
    ~context_switch() { img.mcn_main(back, 0x5157); }
};

// Arguments that are addresses of the caller's own buffers differ between
// the two sides; the rest must match word for word.
bool same_call(const host::call &a, const host::call &b) {
    if (a.id != b.id || a.args.size() != b.args.size() || a.text != b.text)
        return false;
    for (size_t i = 0; i < a.args.size(); i++) {
        const bool own_buffer = (a.id == host::routine::pool_mark && i >= 1) ||
                                (a.id == host::routine::entry_check && i == 1) ||
                                (a.id == host::routine::finish_emit && i == 2);
        if (!own_buffer && a.args[i] != b.args[i])
            return false;
    }
    // Addresses from the pool and handles from the store come from host state
    // that both sides advance alike; every other result must match.
    const host::routine r = a.id;
    const bool stateful = r == host::routine::pool_alloc || r == host::routine::store_int ||
                          r == host::routine::store_int64 || r == host::routine::store_double ||
                          r == host::routine::store_char || r == host::routine::store_text;
    return stateful || a.result == b.result;
}

// Returns the number of host calls the workload makes (module side), or -1
// after printing the first difference.
long check_baseline(host::process &proc, host::image &img, host_handle *timing_handle,
                    const entries &e, const workload &w_in, int max_rows = 40) {
    workload w = w_in;
    w.rows = std::min(w.rows, max_rows);
    host_functions recorded{};
#define HOST_ROUTINE(module, routine, name, result, params)                                        \
    recorded.name = (decltype(recorded.name))proc.installed(module, routine);
#include "../bridge/host_routines.h"
#undef HOST_ROUTINE

    host::pool pool;
    uint32_t start_a, start_b;
    pool.mark(&start_a, &start_b);
    context_switch to_recorder(img, &proc.handle, timing_handle);
    runner r(e, recorded, w, pool.handle());
    std::vector<host::call> logs[2];
    for (int side = 0; side < 2; side++) {
        pool.release(start_a, start_b);
        r.prepare();
        proc.clear();
        if (side == 0)
            r.run_module();
        else
            r.run_baseline();
        logs[side] = proc.log;
    }
    proc.clear();
    const std::vector<host::call> &m = logs[0], &b = logs[1];
    for (size_t i = 0; i < std::max(m.size(), b.size()); i++) {
        if (i >= m.size() || i >= b.size() || !same_call(m[i], b[i])) {
            fprintf(stderr, "bench: %s baseline differs from the module at call %zu: %s vs %s\n",
                    kind_names[(int)w.what], i, i < m.size() ? m[i].str().c_str() : "(end)",
                    i < b.size() ? b[i].str().c_str() : "(end)");
            return -1;
        }
    }
    return (long)m.size();
}

// Host calls per row, from the difference between 100 and 200 rows: past the
// first row and past a 60-line page, every workload adds the same calls per
// row. Both runs are also checked against the baseline.
double calls_per_row(host::process &proc, host::image &img, host_handle *timing_handle,
                     const entries &e, workload w) {
    w.rows = 200;
    const long c100 = check_baseline(proc, img, timing_handle, e, w, 100);
    const long c200 = check_baseline(proc, img, timing_handle, e, w, 200);
    if (c100 < 0 || c200 < 0)
        exit(1);
    return (double)(c200 - c100) / 100;
}

// ---- timing ----

// CPU time of this thread: a stretch during which another process had the
// core does not count against the module.
double now_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

struct timing {
    double module_ns, baseline_ns; // best of the repetitions, whole workload
};

timing time_workload(runner &r, bump_pool &pool, int reps) {
    timing best{1e300, 1e300};
    for (int rep = 0; rep < reps; rep++) {
        for (int side = 0; side < 2; side++) {
            if ((rep == 0 && side == 0) || r.needs_fresh_rows()) {
                pool.scrub();
                r.prepare();
            }
            const double t0 = now_ns();
            if (side == 0)
                r.run_module();
            else
                r.run_baseline();
            const double t = now_ns() - t0;
            double &slot = side == 0 ? best.module_ns : best.baseline_ns;
            slot = std::min(slot, t);
        }
    }
    pool.scrub();
    return best;
}

std::vector<workload> all_workloads(bool quick) {
    std::vector<workload> out;
    const int row_counts[] = {1000, 10000, 100000, 1000000};
    const int var_counts[] = {1, 8, 64};
    for (int rows : row_counts) {
        if (quick && rows > 10000)
            break;
        for (int v : var_counts) {
            out.push_back({kind::capture, rows, v, false, "i"});
            out.push_back({kind::capture, rows, v, false, "ifcLst"});
            out.push_back({kind::capture, rows, v, true, "ifcLst"});
            // Capacity past every row: each row is measured and written.
            out.push_back({kind::page, rows, v, false, "i", 4, 1 << 30});
            // A 60-line page: measuring stops at row 61.
            out.push_back({kind::page, rows, v, false, "i", 4, 60});
            out.push_back({kind::replay, rows, v, false, "i"});
            out.push_back({kind::finish, rows, v, false, "i", 1, 60});
        }
    }
    return out;
}

std::string describe(const workload &w) {
    char buf[96];
    switch (w.what) {
    case kind::capture:
        snprintf(buf, sizeof buf, "capture %s %s", w.indirect ? "indirect" : "direct", w.types);
        break;
    case kind::page:
        snprintf(buf, sizeof buf, "page P=%d cap=%s", w.panels,
                 w.capacity >= (1 << 30) ? "all" : std::to_string(w.capacity).c_str());
        break;
    case kind::replay:
        snprintf(buf, sizeof buf, "replay (all deferred)");
        break;
    case kind::finish:
        snprintf(buf, sizeof buf, "finish zprlsep cap=%d", (int)w.capacity);
        break;
    }
    return buf;
}

uint32_t pool_bytes_for(const workload &w) {
    return 24 + (uint32_t)w.rows * (12 + 4 * ((uint32_t)w.variables + 1)) + 4096;
}

int time_all(host::process &proc, host::image &img, null_host &nh, const entries &e, bool quick,
             const char *tsv_path) {
    FILE *tsv = tsv_path ? fopen(tsv_path, "w") : nullptr;
    if (tsv)
        fprintf(tsv, "kind\tworkload\tR\tV\tP\tcapacity\tcalls_per_row\tmodule_ns_per_row\t"
                     "baseline_ns_per_row\tratio\n");
    printf("%-28s %8s %3s %10s %10s %10s %7s\n", "workload", "R", "V", "calls/row", "module",
           "baseline", "ratio");
    printf("%-28s %8s %3s %10s %10s %10s %7s\n", "", "", "", "", "ns/row", "ns/row", "");
    bump_pool &pool = nh.pool;
    const std::vector<workload> list = all_workloads(quick);
    std::vector<double> cpr(list.size());
    std::vector<timing> best(list.size(), timing{1e300, 1e300});
    // Several passes over the whole list, keeping each workload's best: a
    // busy stretch of the machine then spoils one pass, not a workload.
    const int passes = quick ? 1 : 3;
    for (int pass = 0; pass < passes; pass++) {
        for (size_t k = 0; k < list.size(); k++) {
            const workload &w = list[k];
            if (pass == 0)
                cpr[k] = calls_per_row(proc, img, &nh.handle, e, w);
            runner r(e, nh.fns, w, pool.handle());
            const int reps = std::clamp(7000000 / (w.rows * (w.variables + 4)), 3, 70);
            const timing t = time_workload(r, pool, quick ? 3 : reps);
            best[k].module_ns = std::min(best[k].module_ns, t.module_ns);
            best[k].baseline_ns = std::min(best[k].baseline_ns, t.baseline_ns);
        }
    }
    for (size_t k = 0; k < list.size(); k++) {
        const workload &w = list[k];
        const double m = best[k].module_ns / w.rows, b = best[k].baseline_ns / w.rows;
        printf("%-28s %8d %3d %10.1f %10.2f %10.2f %7.2f\n", describe(w).c_str(), w.rows,
               w.variables, cpr[k], m, b, m / b);
        if (tsv)
            fprintf(tsv, "%s\t%s\t%d\t%d\t%d\t%d\t%.1f\t%.3f\t%.3f\t%.3f\n",
                    kind_names[(int)w.what], describe(w).c_str(), w.rows, w.variables, w.panels,
                    (int)w.capacity, cpr[k], m, b, m / b);
    }
    if (tsv)
        fclose(tsv);
    return 0;
}

// ---- one workload for callgrind ----

int instructions(host::process &proc, host::image &img, null_host &nh, const entries &e, int argc,
                 char **argv) {
    workload w{};
    const std::string k = argv[0];
    for (int i = 0; i < 4; i++)
        if (k == kind_names[i])
            w.what = (kind)i;
    w.rows = atoi(argv[1]);
    w.variables = atoi(argv[2]);
    w.panels = atoi(argv[3]);
    w.capacity = (int32_t)atol(argv[4]);
    w.types = argc > 5 ? argv[5] : "i";
    w.indirect = argc > 6 && std::string(argv[6]) == "indirect";
    // The number of host calls the counted run makes, through the recorder:
    // exact up to 200 rows; past that, from 100 and 200 rows, since every
    // workload's calls grow by the same count per row once the first row and
    // a 60-line page are behind.
    long calls = check_baseline(proc, img, &nh.handle, e, w, std::min(w.rows, 200));
    if (calls >= 0 && w.rows > 200) {
        const long c100 = check_baseline(proc, img, &nh.handle, e, w, 100);
        calls = c100 < 0 ? -1 : c100 + (calls - c100) * (w.rows - 100) / 100;
    }
    if (calls < 0)
        return 1;
    runner r(e, nh.fns, w, nh.pool.handle());
    r.prepare();
    CALLGRIND_TOGGLE_COLLECT;
    r.run_module();
    CALLGRIND_TOGGLE_COLLECT;
    printf("%s R=%d V=%d P=%d capacity=%d host_calls=%ld", kind_names[(int)w.what], w.rows,
           w.variables, w.panels, (int)w.capacity, calls);
    // Where a natively mapped DLL lies, for attributing its instructions.
    if (img.pe)
        printf(" image_base=%#lx image_size=%#lx", (unsigned long)(uintptr_t)img.pe->base(),
               (unsigned long)img.pe->size());
    printf("\n");
    return 0;
}

// ---- memory: what a captured row costs the pool ----

int memory(null_host &nh, const entries &e) {
    printf("%8s %4s %12s %10s %10s %s\n", "R", "V", "pool bytes", "per row", "expected", "");
    int failures = 0;
    for (int rows : {1000, 100000, 1000000}) {
        for (int v : {1, 8, 64}) {
            workload w{kind::capture, rows, v};
            listing_setup l(w, nh.pool.handle());
            nh.pool.scrub();
            module_capture(e, l, rows);
            const uint32_t bytes = nh.pool.used;
            const uint32_t expected_row = 12 + ((uint32_t)v + 1) * 4;
            const bool exact = bytes == 24 + (uint32_t)rows * expected_row;
            failures += !exact;
            printf("%8d %4d %12u %10.2f %10u %s\n", rows, v, bytes, (double)(bytes - 24) / rows,
                   expected_row, exact ? "exact (24 once for the row list)" : "DIFFERS");
            nh.pool.scrub();
        }
    }
    return failures ? 1 : 0;
}

} // namespace

// ---- stack depth, on a private painted stack ----

extern "C" int32_t call_on_stack(void *fn, uint32_t a, uint32_t b, void *top);
__asm__(".text\n"
        ".globl call_on_stack\n"
        "call_on_stack:\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  movl 20(%ebp), %esp\n"
        "  subl $8, %esp\n"
        "  pushl 16(%ebp)\n"
        "  pushl 12(%ebp)\n"
        "  call *8(%ebp)\n"
        "  movl %ebp, %esp\n"
        "  popl %ebp\n"
        "  ret\n");

namespace {

const uint32_t paint = 0x5AA5C33Cu;

// Bytes below the caller's stack pointer at the call (return address
// included) that the entry and the host routines it reached wrote.
uint32_t depth_of(void *fn, uint32_t a, uint32_t b) {
    static uint32_t stack[4096] __attribute__((aligned(16)));
    for (uint32_t &w : stack)
        w = paint;
    uint32_t *top = stack + 4096;
    call_on_stack(fn, a, b, top);
    const uint32_t *low = stack;
    while (low < top && *low == paint)
        low++;
    const uintptr_t esp_at_call = (uintptr_t)top - 16;
    return (uint32_t)(esp_at_call - (uintptr_t)low);
}

int stack_depths(null_host &nh, const entries &e) {
    struct result {
        std::string what;
        uint32_t bytes;
    };
    std::vector<result> results;
    for (int version_ok = 1; version_ok >= 0; version_ok--) {
        workload w{kind::capture, 3, 8, false, "ifcLst", 2, 60};
        listing_setup plain(w, nh.pool.handle());
        listing_setup deferred(w, nh.pool.handle(), true);
        for (listing_setup *l : {&plain, &deferred})
            l->ctx.interface_version = version_ok ? interface_version_expected : 1;
        const uint32_t p = (uint32_t)(uintptr_t)&plain.ctx;
        const uint32_t d = (uint32_t)(uintptr_t)&deferred.ctx;
        const uint32_t opt = (uint32_t)(uintptr_t)finish_options;
        const std::string suffix = version_ok ? "" : ", version message";
        auto add = [&](const char *what, void *fn, uint32_t a, uint32_t b) {
            results.push_back({what + suffix, depth_of(fn, a, b)});
        };
        nh.pool.scrub();
        add("zprls, first row", (void *)e.zprls, p, 0);
        add("zprls, later row", (void *)e.zprls, p, 1);
        add("zprls, first row, deferred", (void *)e.zprls, d, 0);
        e.zprls(&deferred.ctx, 1);
        add("zprlsw2", (void *)e.zprlsw2, d, 0);
        add("zprlse with replay", (void *)e.zprlse, d, opt);
        add("zprlsp", (void *)e.zprlsp, p, 0);
        add("zprlsf", (void *)e.zprlsf, p, 0);
        add("zprlsep with replay", (void *)e.zprlsep, d, opt);
        nh.pool.scrub();
    }
    uint32_t deepest = 0;
    for (const result &r : results) {
        printf("%-48s %5u bytes\n", r.what.c_str(), r.bytes);
        deepest = std::max(deepest, r.bytes);
    }
    printf("%-48s %5u bytes\n", "deepest", deepest);
    return 0;
}

} // namespace
} // namespace bench

int main(int argc, char **argv) {
    using namespace bench;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    host::process proc;
    host::image img(proc);
    null_host nh;
    // From here on the module reaches the null host; the recorder is used
    // only by the call-log checks, which switch to it and back.
    img.mcn_main(&nh.handle, 0x5157);
    const entries e = {
#define LISTING_ENTRY(number, name, result, params, args)                                          \
    (result(*) LISTING_PARAMETERS params) img.slot(number),
#include "../listing/entry_list.h"
#undef LISTING_ENTRY
    };

    bool quick = false;
    const char *tsv = nullptr;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--instr" && argc - i >= 6) {
            nh.pool.reserve(pool_bytes_for({kind::capture, atoi(argv[i + 2]), atoi(argv[i + 3])}));
            return instructions(proc, img, nh, e, argc - i - 1, argv + i + 1);
        }
        if (a == "--stack") {
            nh.pool.reserve(1 << 20);
            return stack_depths(nh, e);
        }
        if (a == "--memory") {
            nh.pool.reserve(pool_bytes_for({kind::capture, 1000000, 64}));
            return memory(nh, e);
        }
        if (a == "--quick")
            quick = true;
        else if (a == "--tsv" && i + 1 < argc)
            tsv = argv[++i];
        else {
            fprintf(stderr,
                    "usage: %s [--quick] [--tsv FILE] | --instr KIND R V P CAP [TYPES "
                    "[indirect]] | --stack | --memory\n",
                    argv[0]);
            return 2;
        }
    }
    // One core for the whole run: no migration between repetitions.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    nh.pool.reserve(pool_bytes_for({kind::capture, 1000000, 64}));
    return time_all(proc, img, nh, e, quick, tsv);
}
