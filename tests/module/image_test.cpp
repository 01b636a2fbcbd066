// The image as the host finds it: the record, the module list and
// descriptor, the data block and its stack probe, mcn_main, module_init,
// close_entry and the entry vector.
#include "module_test.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>
#endif

extern "C" uint32_t call_probe(void *probe, uint32_t size, uint32_t *ecx_after);

namespace {

using image_test = module_test;

std::string field(const uint8_t *p, size_t width) {
    return std::string((const char *)p, width);
}

TEST_F(image_test, record_bytes) {
    const uint8_t *r = image.record;
    EXPECT_EQ(field(r, 24), std::string("LUM_Image_Information=\0\0", 24));
    EXPECT_EQ(read_at<uint32_t>(r, 0x18), 0xB0BDEBEDu);
    EXPECT_EQ(read_at<uint32_t>(r, 0x1C), 8u);
    EXPECT_EQ(memcmp(r + 0x5C, "001", 4), 0);

    // Short release: digit, period, two digits, zero filled to 6 bytes.
    std::string short_release = field(r + 0x20, 6);
    ASSERT_EQ(short_release.size(), 6u);
    EXPECT_TRUE(isdigit(short_release[0]) && short_release[1] == '.' && isdigit(short_release[2]) &&
                isdigit(short_release[3]))
        << short_release;
    EXPECT_EQ(short_release.substr(4), std::string(2, '\0'));

    // Full release: 16 characters starting with the short one, a period,
    // then digits and capitals; zero filled to 20.
    std::string full = field(r + 0x26, 20);
    EXPECT_EQ(full.compare(0, 4, short_release, 0, 4), 0);
    EXPECT_EQ(full[4], '.');
    for (int i = 5; i < 16; i++)
        EXPECT_TRUE(isdigit(full[i]) || isupper(full[i])) << full;
    EXPECT_EQ(full.substr(16), std::string(4, '\0'));

    // Build date: "Mmm dd yyyy", zero filled to 26.
    std::string date = field(r + 0x3A, 26);
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool month_ok = false;
    for (const char *m : months)
        month_ok |= date.compare(0, 3, m) == 0;
    EXPECT_TRUE(month_ok) << date;
    EXPECT_EQ(date[3], ' ');
    EXPECT_TRUE(date[4] == ' ' || (date[4] >= '1' && date[4] <= '3')) << date;
    EXPECT_TRUE(isdigit(date[5]) && date[6] == ' ') << date;
    for (int i = 7; i < 11; i++)
        EXPECT_TRUE(isdigit(date[i])) << date;
    EXPECT_EQ(date.substr(11), std::string(15, '\0'));

    const char *notice = read_at<const char *>(r, 0x58);
    ASSERT_NE(notice, nullptr);
    EXPECT_GT(strlen(notice), 0u);
    EXPECT_EQ(strchr(notice, '\n'), nullptr);
}

TEST_F(image_test, module_list_and_descriptor) {
    const uint8_t *const *list = read_at<const uint8_t *const *>(image.record, 0x54);
    ASSERT_NE(list[0], nullptr);
    EXPECT_EQ(list[1], nullptr);
    const uint8_t *d = list[0];
    EXPECT_EQ(read_at<uint16_t>(d, 0x00), 0);
    EXPECT_EQ(read_at<uint16_t>(d, 0x02), 0xFFFF);
    EXPECT_EQ(read_at<uint32_t>(d, 0x04), 1024u);
    EXPECT_EQ(read_at<uint32_t>(d, 0x08), 1024u);
    EXPECT_EQ(field(d + 0x0C, 12), std::string("lumzprls\0\0\0\0", 12));
    EXPECT_NE(read_at<uint32_t>(d, 0x18), 0u);
    EXPECT_EQ(read_at<uint32_t>(d, 0x1C), 4u);
    EXPECT_EQ(read_at<uint32_t>(d, 0x20), 9683u);
    EXPECT_EQ(read_at<uint32_t>(d, 0x24), 4311168u);
    EXPECT_EQ(read_at<uint32_t>(d, 0x28), 15u);
}

TEST_F(image_test, data_block_ahead_of_record) {
    const uint8_t *b = image.record - 32;
    EXPECT_NE(read_at<uint32_t>(b, 0x00), 0u);
    EXPECT_EQ(read_at<uint32_t>(b, 0x04), 0x0000FFFFu);
    EXPECT_EQ(read_at<uint32_t>(b, 0x08), 0x1372u);
    EXPECT_EQ(read_at<uint32_t>(b, 0x0C), 0x1B72u);
    EXPECT_EQ(read_at<uint32_t>(b, 0x10), 0x1772u);
    EXPECT_EQ(std::string((const char *)b + 0x14, 12), std::string(12, '\0'));
}

// The probe lowers ESP by exactly the size asked for and keeps ECX.
TEST_F(image_test, stack_probe_opens_the_frame) {
    void *probe = read_at<void *>(image.record - 32, 0);
    for (uint32_t size : {0u, 4u, 100u, 4095u, 4096u, 4100u, 3 * 4096u + 12, 64 * 1024u}) {
        uint32_t ecx = 0;
        EXPECT_EQ(call_probe(probe, size, &ecx), size);
        EXPECT_EQ(ecx, 0x5A5A1234u);
    }
}

#ifndef _WIN32
// Run the probe on a stack of our own whose pages are all inaccessible; each
// fault logs its page and opens it. The probe must fault every page of the
// frame in turn, top down, never skipping one.
extern "C" uint32_t call_probe_on(void *probe, uint32_t size, void *stack_top);
std::vector<uintptr_t> faults;
long page_size_bytes;

void on_fault(int, siginfo_t *info, void *) {
    uintptr_t page = (uintptr_t)info->si_addr & ~(uintptr_t)(page_size_bytes - 1);
    faults.push_back(page);
    mprotect((void *)page, page_size_bytes, PROT_READ | PROT_WRITE);
}

TEST_F(image_test, stack_probe_touches_pages_top_down) {
    page_size_bytes = sysconf(_SC_PAGESIZE);
    ASSERT_EQ(page_size_bytes, 4096);
    const size_t pages = 16;
    uint8_t *region = (uint8_t *)mmap(nullptr, pages * 4096, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    static uint8_t alt[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt;
    ss.ss_size = sizeof alt;
    ASSERT_EQ(sigaltstack(&ss, nullptr), 0);
    struct sigaction sa {
    }, old{};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGSEGV, &sa, &old);

    void *probe = read_at<void *>(image.record - 32, 0);
    // The top page holds the call's return address and stays open.
    uint8_t *top = region + (pages - 1) * 4096 + 2048;
    mprotect(region, (pages - 1) * 4096, PROT_NONE);
    faults.clear();
    const uint32_t size = 5 * 4096 + 2048 + 100;
    EXPECT_EQ(call_probe_on(probe, size, top), size);
    sigaction(SIGSEGV, &old, nullptr);

    uintptr_t frame_top = (uintptr_t)top; // ESP before the call pushed its return address
    uintptr_t expect = ((frame_top - 4096) & ~(uintptr_t)4095);
    uintptr_t bottom = (frame_top - size) & ~(uintptr_t)4095;
    std::vector<uintptr_t> want;
    for (uintptr_t p = expect; p >= bottom; p -= 4096)
        want.push_back(p);
    EXPECT_EQ(faults, want);
    munmap(region, pages * 4096);
}
#endif

TEST_F(image_test, mcn_main_returns_one_record_and_keeps_the_latest_arguments) {
    EXPECT_EQ(image.mcn_main(&host.handle, 7), image.record);

    // A second handle with the same tables but its own flag array: calls go
    // through it, and module_init hands on the newer word.
    uint8_t flags[300] = {};
    host_handle other{host.handle.module_vector_table, flags};
    EXPECT_EQ(image.mcn_main(&other, 0), image.record);
    host.clear();
    image.call_init();
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].id, routine::module_register);
    EXPECT_EQ(host.log[0].args, (std::vector<uint32_t>{0x80115u, host.log[0].arg(1), 0u}));
    EXPECT_EQ(flags[0], 1);

    EXPECT_EQ(image.mcn_main(&host.handle, 0xDEADBEEF), image.record);
    host.clear();
    image.call_init();
    EXPECT_EQ(host.log.at(0).arg(2), 0xDEADBEEFu);
}

TEST_F(image_test, module_init_registers_the_vector) {
    host.clear();
    host.on(routine::module_register, [](host::call &) { return -77; });
    EXPECT_EQ(image.call_init(), -77);
    ASSERT_EQ(host.log.size(), 1u);
    const host::call &c = host.log[0];
    EXPECT_EQ(c.arg(0), 0x80115u);
    EXPECT_EQ(c.arg(2), 0x5157u); // the word the fixture gave mcn_main
    const uint32_t *v = c.ptr<uint32_t>(1);
    EXPECT_EQ(v[0] | v[1] | v[2] | v[3], 0u);
    for (int s = 0; s < 7; s++)
        EXPECT_NE(v[4 + s], 0u) << "slot " << s;
}

// Each listing slot answers with its own entry name.
TEST_F(image_test, slots_hold_the_entries_in_order) {
    host.on(routine::entry_check, [](host::call &) { return 1; });
    host::listing l(1);
    image.zprls(&l.ctx, 0);
    image.zprlsw2(&l.ctx);
    image.zprlse(&l.ctx, "");
    image.zprlsp(&l.ctx);
    image.zprlsf(&l.ctx);
    image.zprlsep(&l.ctx, "");
    std::vector<std::string> names;
    for (const host::call &c : host.calls(routine::entry_check))
        names.push_back(c.text);
    EXPECT_EQ(names, (std::vector<std::string>{"zprls", "zprlsw2", "zprlse", "zprlsp", "zprlsf",
                                               "zprlsep"}));
}

TEST_F(image_test, close_entry_ignores_arguments_and_passes_results_back) {
    for (int32_t result : {0, 5, -1, INT32_MIN}) {
        host.clear();
        host.on(routine::module_close, [result](host::call &) { return result; });
        auto with_args = (int32_t(*)(int, int, int))image.slot(0);
        EXPECT_EQ(with_args(1, 2, 3), result);
        EXPECT_EQ(image.close(), result);
        ASSERT_EQ(host.log.size(), 2u);
        for (const host::call &c : host.log) {
            EXPECT_EQ(c.id, routine::module_close);
            EXPECT_EQ(c.args, std::vector<uint32_t>{0x80115u});
        }
    }
}

#ifdef _WIN32
// The load-time entry point, called as the loader would, for every reason.
TEST_F(image_test, dll_main_returns_one_for_every_reason) {
    const uint8_t *base = (const uint8_t *)image.native;
    uint32_t pe = read_at<uint32_t>(base, 0x3C);
    uint32_t entry_rva = read_at<uint32_t>(base, pe + 0x18 + 16);
    ASSERT_NE(entry_rva, 0u);
    auto entry = (int(__stdcall *)(void *, uint32_t, void *))(base + entry_rva);
    for (uint32_t reason : {1u, 2u, 3u, 0u})
        EXPECT_EQ(entry(image.native, reason, nullptr), 1) << reason;
}

// With its preferred base taken, the loader must move the image; the base
// relocations, the bridge's included, must then be right.
TEST(image_relocation, a_moved_image_still_reaches_the_host) {
    host::process host;
    void *taken = VirtualAlloc((void *)0x10000000, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(taken, nullptr);
    {
        host::image image(host);
        EXPECT_NE((uintptr_t)image.native, 0x10000000u);
        EXPECT_EQ(std::string((const char *)image.record, 22), "LUM_Image_Information=");
        run_one_row(host, image);
    }
    VirtualFree(taken, 0, MEM_RELEASE);
}
#endif

} // namespace
