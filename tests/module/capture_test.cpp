// zprls through the entry vector: the entry prologue, the path each variable
// takes, the exact store calls, the pool mark and the row list, deferred
// variables, the status test and the allocation failures.
#include <algorithm>
#include <climits>

#include "module_test.h"

namespace {

using capture_test = module_test;

// Stands in the tables for a path that must make no store call, so one column serves both
// outcomes.
const routine no_store = routine::unknown;
// Put into value_handle before the call so that three results can be told apart: a slot still zero
// was never written, a slot equal to this was copied without a store, and a slot with another
// value came from a store.
const uint32_t preset_handle = 0x7A7A;

// Filters the host log down to the store routines, keeping call order. The result is a copy, so it
// stays as it was when the log is cleared or grows.
std::vector<host::call> store_calls(const host::process &h) {
    std::vector<host::call> out;
    for (const host::call &c : h.log)
        if (host::is_store(c.id))
            out.push_back(c);
    return out;
}

// Argument word 0 of a store call is the context and word 1 the variable's index, counted from 1.
// The list therefore shows which variables were stored and in what order.
std::vector<int32_t> stored_indices(const host::process &h) {
    std::vector<int32_t> out;
    for (const host::call &c : store_calls(h))
        out.push_back(c.sarg(1));
    return out;
}

// A direct variable whose value is stored.
void direct(variable_descriptor &d, uint8_t type, const void *ref) {
    describe(d, access_direct, type, ref);
}

// ---- entry prologue ----

TEST_F(capture_test, version_mismatch_is_reported_once_and_the_row_still_captured) {
    // The test is for equality, not for a minimum: one below the expected value, zero, the negated
    // value and the largest integer are all reported alike.
    for (int32_t version : std::initializer_list<int32_t>{interface_version_expected, 910403, 0,
                                                          -interface_version_expected, INT32_MAX}) {
        SCOPED_TRACE(version);
        host::listing l(1);
        int32_t value = 9;
        direct(l.var(1), 'i', &value);
        l.ctx.interface_version = version;
        // A junk value that the call must overwrite with zero. Starting from zero would prove
        // nothing.
        l.ctx.capture_cleared = 0xDEADBEEF;
        host.clear();
        EXPECT_EQ(image.zprls(&l.ctx, 4), 0);

        // A first row takes three blocks: the node, the list and the value array. The mark
        // precedes them all, and the store comes last because its result goes into the array.
        std::vector<std::string> want = {"entry_check", "pool_mark",  "pool_alloc",
                                         "pool_alloc",  "pool_alloc", "store_int"};
        // Position 1 puts the message straight after the entry check and before the pool is
        // touched. The rest of the sequence is the same as for a matching version.
        if (version != interface_version_expected)
            want.insert(want.begin() + 1, "host_message");
        EXPECT_EQ(host.names(), want);
        std::vector<host::call> messages = host.calls(routine::host_message);
        if (version != interface_version_expected) {
            ASSERT_EQ(messages.size(), 1u);
            const host::call &m = messages[0];
            ASSERT_EQ(m.args.size(), 4u);
            EXPECT_EQ(text_at(m.arg(0)), "%s: invalid version %li not equal to %li");
            EXPECT_EQ(text_at(m.arg(1)), "zprls");
            EXPECT_EQ(m.sarg(2), version);
            EXPECT_EQ(m.sarg(3), interface_version_expected);
            EXPECT_EQ(m.text,
                      "zprls: invalid version " + std::to_string(version) + " not equal to 910404");
        }
        const host::call &check = host.log.at(0);
        // The second argument is compared with itself, so this line pins only the context address
        // and the number of arguments. What the second one points to is checked through the text
        // below.
        EXPECT_EQ(check.args, (std::vector<uint32_t>{addr(&l.ctx), check.arg(1)}));
        EXPECT_EQ(check.text, "zprls");
        // A mismatch has no effect on the row: the word is cleared, the counter goes from 0 to 1
        // and the node is in the list, just as in the run with the right version.
        EXPECT_EQ(l.ctx.capture_cleared, 0u);
        EXPECT_EQ(l.ctx.row_number, 1);
        EXPECT_EQ(nodes_of(l.ctx).size(), 1u);
    }
}

// Any nonzero answer refuses, whatever its sign, before anything is read or
// written; even a wrong version goes unreported.
TEST_F(capture_test, refusal_returns_minus_one_and_touches_nothing) {
    for (int32_t refusal : {1, -1, 7, INT32_MIN}) {
        SCOPED_TRACE(refusal);
        host::listing l(2);
        int32_t value = 9;
        // Each of these settings would show a step taken too early: a good variable would be
        // stored, access 0x06 would be masked to 0x02, the wrong version would be reported, the
        // junk word would be cleared and the pending mark taken.
        direct(l.var(1), 'i', &value);
        l.var(2).access = 0x06;
        l.ctx.interface_version = 0;
        l.ctx.capture_cleared = 0xDEADBEEF;
        l.ctx.pending_mark_a = 0x51;
        l.ctx.status = 0x02;
        // Must be taken after the last setting and before the call, or the comparison below would
        // see the test's own writes.
        const std::vector<uint8_t> before = snapshot(l);
        host.clear();
        host.on(routine::entry_check, [refusal](host::call &) { return refusal; });
        EXPECT_EQ(image.zprls(&l.ctx, 4), -1);
        EXPECT_EQ(host.names(), std::vector<std::string>{"entry_check"});
        EXPECT_EQ(host.log.at(0).text, "zprls");
        EXPECT_TRUE(snapshot(l) == before);
        EXPECT_EQ(l.pool.blocks(), 0u);
    }
}

// ---- the path table ----

enum path_condition { usual, null_ref, capture_off, null_base };
// What the variable's slot holds after the call: untouched is zero, stored is the handle the store
// routine left in the descriptor, and kept is the handle the descriptor had before the call,
// copied with no store.
enum slot_kind { untouched, stored, kept };

// One row of the decision table. The slot and the status test are separate columns because they
// vary independently: an untouched slot may or may not be followed by a test, depending on why the
// variable was not stored.
struct path_case {
    uint8_t access;
    uint8_t type;
    path_condition condition;
    routine store;
    slot_kind slot;
    bool status_test;
};

// The whole access byte selects the path, not its low two bits: 0x80 has low bits 0 but is kept,
// not treated as direct. Type codes are case-sensitive, so 'I' has no store where 'i' has one.
// Only the direct path looks at capture_direct; the indirect path stores with it off. A null
// reference or null base skips the status test, while capture switched off does not.
const path_case path_cases[] = {
    {0, 'i', null_ref, no_store, untouched, false},
    {0, ' ', null_ref, no_store, untouched, false},
    {0, 'i', capture_off, no_store, untouched, true},
    {0, ' ', capture_off, no_store, untouched, true},
    {0, ' ', usual, no_store, untouched, false},
    {0, 'i', usual, routine::store_int, stored, true},
    {0, 't', usual, routine::store_text, stored, true},
    {0, 'x', usual, no_store, kept, true},
    {0, 'I', usual, no_store, kept, true},
    {0, 0x00, usual, no_store, kept, true},
    {0, 0xE6, usual, no_store, kept, true},
    {1, 'i', null_ref, no_store, untouched, false},
    {1, 'i', usual, no_store, untouched, true},
    {1, ' ', usual, no_store, untouched, true},
    {1, 'x', capture_off, no_store, untouched, true},
    {2, 'i', null_base, no_store, untouched, false},
    {2, ' ', null_base, no_store, untouched, false},
    {2, ' ', usual, no_store, untouched, false},
    {2, 'c', usual, routine::store_char, stored, true},
    {2, 'i', capture_off, routine::store_int, stored, true},
    {2, 'x', usual, no_store, kept, true},
    {3, 'i', usual, no_store, kept, true},
    {3, 'i', null_ref, no_store, kept, true},
    {4, ' ', usual, no_store, kept, true},
    {5, 'f', usual, no_store, kept, true},
    {6, 'c', null_ref, no_store, kept, true},
    {0x42, 't', usual, no_store, kept, true},
    {0x80, 'i', usual, no_store, kept, true},
    {0xFF, ' ', capture_off, no_store, kept, true},
};

// One variable per case, once with a clean status and once with a status
// already failed on entry: the second run shows whether the path tests it.
TEST_F(capture_test, each_access_path_stores_keeps_and_tests_as_its_row_says) {
    for (const path_case &pc : path_cases) {
        // With status 0x00 a path with a test and one without look the same. With 0x02 the tested
        // path returns -1 and the untested one still completes, which reveals the difference.
        for (uint8_t entry_status : {0x00, 0x02}) {
            SCOPED_TRACE("access " + host::hex(pc.access) + " type " + host::hex(pc.type) +
                         " condition " + std::to_string(pc.condition) + " status " +
                         host::hex(entry_status));
            host::listing l(1);
            alignas(8) uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            const uint8_t *base = pc.condition == null_base ? nullptr : data;
            variable_descriptor &d = l.var(1);
            d.access = pc.access;
            d.type_code = pc.type;
            d.value_handle = preset_handle;
            d.length = 4;
            d.data_offset = 4;
            d.capture_direct = pc.condition == capture_off ? 0 : 1;
            // An indirect reference holds the address of a pointer, so the null_base case has a
            // valid data_ref that leads to a null pointer. The direct null_ref case has a null
            // data_ref itself.
            d.data_ref = pc.access == access_indirect ? (const void *)&base
                         : pc.condition == null_ref   ? nullptr
                                                      : data;
            l.ctx.status = entry_status;
            host.clear();
            const int32_t result = image.zprls(&l.ctx, 1);

            std::vector<host::call> stores = store_calls(host);
            uint32_t want_slot = 0;
            if (pc.store == no_store) {
                // The streamed text is evaluated only if the expectation fails, which means at
                // least one store exists. That is why at(0) does not throw on the empty list of a
                // passing case.
                EXPECT_TRUE(stores.empty()) << stores.at(0).str();
                EXPECT_EQ(d.value_handle, preset_handle);
            } else {
                ASSERT_EQ(stores.size(), 1u);
                EXPECT_EQ(stores[0].id, pc.store);
                EXPECT_EQ(stores[0].sarg(1), 1);
                EXPECT_NE(d.value_handle, preset_handle);
            }
            if (pc.slot == stored)
                want_slot = d.value_handle; // as the store left it
            if (pc.slot == kept)
                want_slot = preset_handle;
            // Even a row that fails its status test has its node in the list, with the slot
            // already filled. Filling comes before testing.
            ASSERT_EQ(nodes_of(l.ctx).size(), 1u);
            EXPECT_EQ(l.ctx.rows->last_node->value_slots[1], want_slot);

            const bool fails = pc.status_test && entry_status != 0;
            // A failed test adds bit 0x04 to what was there, so 0x02 becomes 0x06. It also leaves
            // the row uncounted and the access bytes unmasked. A completed row masks them to the
            // low two bits: 0x42 becomes 2 and 0xFF becomes 3.
            EXPECT_EQ(result, fails ? -1 : 0);
            EXPECT_EQ(l.ctx.status, fails ? entry_status | 0x04 : entry_status);
            EXPECT_EQ(l.ctx.row_number, fails ? 0 : 1);
            EXPECT_EQ(d.access, fails ? pc.access : pc.access & 3);
        }
    }
}

// ---- store arguments per type code ----

enum value_layout { direct_at_8, indirect_base_plus_8, indirect_negative_unaligned };

// Ties a type code and a value's bytes to the exact argument words expected. Types that pass a
// reference have no bits or words of their own, because the value is not read on that path.
struct store_case {
    uint8_t type;
    uint64_t bits; // the value's bytes, little-endian
    size_t width;
    routine store;
    std::vector<uint32_t> words; // argument words after context and index
    bool by_ref;                 // reference and length in place of words
};

// Too large for 16 bits and with differing bytes, so a length that was truncated or byte-swapped
// on the way would not match.
const uint32_t store_length = 0x10203;

// Two-byte values are sign-extended to a full word: 0x8000 becomes 0xFFFF8000 while 0x7FFF stays
// positive. Eight-byte values travel as two words, low word first, and doubles are followed by the
// length. Doubles are given as bit patterns because a NaN never compares equal to itself, and
// passing one through a floating-point register could alter it.
const store_case store_cases[] = {
    {'i', 0x12345678, 4, routine::store_int, {0x12345678}, false},
    {'i', 0xFFFFFFFF, 4, routine::store_int, {0xFFFFFFFF}, false},
    {'l', 0x80000001, 4, routine::store_int, {0x80000001}, false},
    {'s', 0xFFFF, 2, routine::store_int, {0xFFFFFFFF}, false},
    {'s', 0x8000, 2, routine::store_int, {0xFFFF8000}, false},
    {'s', 0x7FFF, 2, routine::store_int, {0x00007FFF}, false},
    {'s', 0x0001, 2, routine::store_int, {0x00000001}, false},
    {'L', 0x1122334455667788, 8, routine::store_int64, {0x55667788, 0x11223344}, false},
    {'L', 0x8000000000000000, 8, routine::store_int64, {0, 0x80000000}, false},
    // Signalling NaNs, negative zero, a denormal and a quiet NaN with payload.
    {'f', 0x7FF0000000000001, 8, routine::store_double, {1, 0x7FF00000, store_length}, false},
    {'f', 0x8000000000000000, 8, routine::store_double, {0, 0x80000000, store_length}, false},
    {'f',
     0x7FF8DEADBEEF0001,
     8,
     routine::store_double,
     {0xBEEF0001, 0x7FF8DEAD, store_length},
     false},
    {'p',
     0xFFF40000ABCDEF12,
     8,
     routine::store_double,
     {0xABCDEF12, 0xFFF40000, store_length},
     false},
    {'p', 0x0000000000000001, 8, routine::store_double, {1, 0, store_length}, false},
    {'c', 0, 0, routine::store_char, {}, true},
    {'t', 0, 0, routine::store_text, {}, true},
};

// The variable under test is number 2 of 3, so that the index is seen; its
// neighbours are passed over. Bytes around the value hold a pattern, so a
// read of the wrong width or place shows.
TEST_F(capture_test, store_calls_carry_the_exact_value_words) {
    for (const store_case &sc : store_cases) {
        for (value_layout layout :
             {direct_at_8, indirect_base_plus_8, indirect_negative_unaligned}) {
            SCOPED_TRACE(std::string("type ") + (char)sc.type + " bits " +
                         host::hex(sc.bits >> 32) + ":" + host::hex((uint32_t)sc.bits) +
                         " layout " + std::to_string(layout));
            host::listing l(3);
            // Mode 1 makes no store call and leaves its slot at zero, so the single store in the
            // log must belong to variable 2. Slots 1 and 3 then show any write at a wrong index.
            l.var(1).access = access_unstored;
            l.var(3).access = access_unstored;
            alignas(8) uint8_t data[32];
            memset(data, 0xA5, sizeof data);
            // Offset 13 is odd, hence unaligned for every width in the table, and it lies below
            // the base at 16, which makes the data offset negative. An eight-byte value still ends
            // at byte 20, inside the buffer.
            const size_t at = layout == indirect_negative_unaligned ? 13 : 8;
            // Writes the low byte first whatever the width, so 0x8000 in two bytes is stored as 00
            // 80. A width of zero writes nothing and leaves the pattern.
            for (size_t b = 0; b < sc.width; b++)
                data[at + b] = (uint8_t)(sc.bits >> (8 * b));
            const uint8_t *base = layout == indirect_negative_unaligned ? data + 16 : data;

            variable_descriptor &d = l.var(2);
            d.type_code = sc.type;
            d.length = store_length;
            if (layout == direct_at_8) {
                direct(d, sc.type, data + at);
                d.data_offset = 8; // not used in direct mode
            } else {
                d.access = access_indirect;
                d.data_ref = &base;
                // The distance from the base to the value: 8 - 0 = 8 for the plain layout and 13 -
                // 16 = -3 for the other. The casts come before the subtraction so that the result
                // is signed.
                d.data_offset = (int32_t)at - (int32_t)(base - data);
            }
            host.clear();
            ASSERT_EQ(image.zprls(&l.ctx, 1), 0);

            std::vector<uint32_t> want = {addr(&l.ctx), 2};
            if (sc.by_ref) {
                // The reference goes out as it stands in the descriptor. For the indirect layouts
                // that is the address of the base pointer, with neither the pointer followed nor
                // the offset added.
                want.push_back(addr(d.data_ref));
                want.push_back(store_length);
            } else {
                want.insert(want.end(), sc.words.begin(), sc.words.end());
            }
            std::vector<host::call> stores = store_calls(host);
            ASSERT_EQ(stores.size(), 1u);
            EXPECT_EQ(stores[0].id, sc.store);
            EXPECT_EQ(stores[0].args, want);
            if (sc.store == routine::store_double) {
                // Joins words 2 and 3 again to compare all 64 bits as an integer, so NaN payloads
                // and the sign of zero count.
                EXPECT_EQ(stores[0].arg64(2), sc.bits);
            }
            const uint32_t *slots = l.ctx.rows->first_node->value_slots;
            EXPECT_EQ(slots[1], 0u);
            // The slot must be read from the descriptor after the store, since the store routine
            // is what puts the handle there.
            EXPECT_EQ(slots[2], d.value_handle);
            EXPECT_EQ(slots[3], 0u);
        }
    }
}

// ---- pool mark and row list ----

// The host already holds two blocks, so a mark taken after the node
// allocation would differ from one taken before it.
TEST_F(capture_test, every_call_marks_before_allocating_and_the_first_mark_is_kept) {
    host::listing l(1);
    // Four slots for one variable: the value array is sized by row_slots, so the expected size
    // below cannot be mistaken for one derived from the variable count.
    l.ctx.row_slots = 4;
    int32_t value = 3;
    direct(l.var(1), 'i', &value);
    l.pool.alloc(8);
    l.pool.alloc(8);
    // Taken with exactly the two earlier blocks in the pool, this is the point to which the final
    // release must return.
    const pool_mark_words first = mark_now(l.pool);
    std::vector<pool_mark_words> marks;
    std::vector<size_t> blocks_at_mark;
    // Takes a real mark and also records it. The log holds only the addresses passed, and what is
    // stored at them may change after the call. The handler stays installed when the log is
    // cleared, so it sees all three rows.
    host.on(routine::pool_mark, [&](host::call &c) {
        l.pool.mark(c.ptr<uint32_t>(1), c.ptr<uint32_t>(2));
        marks.push_back({*c.ptr<uint32_t>(1), *c.ptr<uint32_t>(2)});
        return 0;
    });

    // Rows after the first allocate only a node and a value array. The list's own block is
    // inserted at position 3 for row 0, between those two.
    const std::vector<std::string> later = {"entry_check", "pool_mark", "pool_alloc", "pool_alloc",
                                            "store_int"};
    for (int row = 0; row < 3; row++) {
        SCOPED_TRACE(row);
        host.clear();
        ASSERT_EQ(image.zprls(&l.ctx, row), 0);
        std::vector<std::string> want = later;
        if (row == 0)
            want.insert(want.begin() + 3, "pool_alloc");
        EXPECT_EQ(host.names(), want);
        const host::call &mark = host.log.at(1);
        EXPECT_EQ(mark.arg(0), l.pool.handle());
        EXPECT_NE(mark.arg(1), 0u);
        EXPECT_NE(mark.arg(2), 0u);
        // The two output words must have separate addresses, or one half of the mark would
        // overwrite the other.
        EXPECT_NE(mark.arg(1), mark.arg(2));
        std::vector<uint32_t> sizes;
        for (const host::call &c : host.calls(routine::pool_alloc)) {
            EXPECT_EQ(c.arg(0), l.pool.handle());
            sizes.push_back(c.arg(1));
        }
        // Slots are indexed from 1, so the array has one word more than row_slots: (4 + 1) * 4 =
        // 20 bytes. Slot 0 is allocated but belongs to no variable.
        std::vector<uint32_t> want_sizes = {sizeof(row_node), 5 * 4};
        if (row == 0)
            want_sizes.insert(want_sizes.begin() + 1, sizeof(row_list));
        EXPECT_EQ(sizes, want_sizes);
        EXPECT_EQ(l.ctx.rows->release_mark_a, first.a);
        EXPECT_EQ(l.ctx.rows->release_mark_b, first.b);
    }
    // The second word grows with the blocks in use. Row 0 adds three and the next mark reads 5;
    // row 1 adds two and the mark after it reads 7. These later marks are taken but must not
    // replace the one in the list.
    EXPECT_EQ(marks, (std::vector<pool_mark_words>{first, {first.a, 5}, {first.a, 7}}));
    EXPECT_EQ(l.ctx.capture_cleared, 0u);

    // Releasing to the first mark drops everything the three rows allocated and leaves the two
    // blocks the host had before them.
    EXPECT_EQ(image.zprlsf(&l.ctx), 0);
    EXPECT_EQ(l.pool.blocks(), 2u);
    EXPECT_EQ(l.pool.bad_releases, 0);
}

struct pending_case {
    uint32_t pending_a, pending_b;
    bool list_takes_pending;
    uint32_t pending_b_after;
};

// A pending mark is recognised by a nonzero first word, and then both words are moved to the list
// and cleared, even if the second was zero. Otherwise the call uses its own mark and leaves a
// stray second word in place.
const pending_case pending_cases[] = {
    {0, 0, false, 0},
    {0x51, 0x52, true, 0},
    {0x51, 0, true, 0},
    {0, 0x52, false, 0x52}, // only the first word says whether a mark is there
};

// The list's mark is fixed by its first row; a pending mark the host leaves
// later stays where it is.
TEST_F(capture_test, release_mark_comes_from_the_pending_mark_or_the_first_call) {
    for (const pending_case &pc : pending_cases) {
        SCOPED_TRACE(host::hex(pc.pending_a) + "/" + host::hex(pc.pending_b));
        host::listing l(1);
        l.var(1).access = access_held;
        l.pool.alloc(4);
        // With no allocation between here and the call, this equals the mark the call takes for
        // itself, so it is the expected value whenever the pending one is not used.
        const pool_mark_words own = mark_now(l.pool);
        l.ctx.pending_mark_a = pc.pending_a;
        l.ctx.pending_mark_b = pc.pending_b;
        ASSERT_EQ(image.zprls(&l.ctx, 1), 0);
        const pool_mark_words want =
            pc.list_takes_pending ? pool_mark_words{pc.pending_a, pc.pending_b} : own;
        EXPECT_EQ((pool_mark_words{l.ctx.rows->release_mark_a, l.ctx.rows->release_mark_b}), want);
        EXPECT_EQ(l.ctx.pending_mark_a, 0u);
        EXPECT_EQ(l.ctx.pending_mark_b, pc.pending_b_after);

        // Once the list exists, a new pending mark is neither taken nor cleared, although the call
        // still takes a mark of its own. Replacing the list's mark here would leave the first
        // row's blocks out of the release.
        l.ctx.pending_mark_a = 0x61;
        l.ctx.pending_mark_b = 0x62;
        host.clear();
        ASSERT_EQ(image.zprls(&l.ctx, 2), 0);
        EXPECT_EQ(host.calls(routine::pool_mark).size(), 1u);
        EXPECT_EQ((pool_mark_words{l.ctx.rows->release_mark_a, l.ctx.rows->release_mark_b}), want);
        EXPECT_EQ((pool_mark_words{l.ctx.pending_mark_a, l.ctx.pending_mark_b}),
                  (pool_mark_words{0x61, 0x62}));
    }
}

TEST_F(capture_test, rows_are_appended_in_call_order) {
    host::listing l(2);
    l.ctx.row_slots = 3;
    int32_t values[2] = {1, 2};
    direct(l.var(1), 'i', &values[0]);
    direct(l.var(2), 'i', &values[1]);
    // Tags are copied into the nodes without interpretation. They are out of order and include the
    // extremes, so a list sorted or searched by tag would come out differently.
    const int32_t tags[] = {10, -20, INT32_MIN, 0};
    std::vector<std::vector<uint32_t>> handles;
    for (int32_t tag : tags) {
        host.clear();
        ASSERT_EQ(image.zprls(&l.ctx, tag), 0);
        std::vector<host::call> stores = store_calls(host);
        ASSERT_EQ(stores.size(), 2u);
        // Slot 0 has no variable and slot 3 lies past the second one, so both are expected to be
        // zero. The handles are saved for each row because the next row's stores overwrite those
        // in the descriptors; only the nodes keep the old ones.
        handles.push_back({0, (uint32_t)stores[0].result, (uint32_t)stores[1].result, 0});
    }
    std::vector<row_node *> nodes = nodes_of(l.ctx);
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(l.ctx.rows->last_node, nodes.back());
    EXPECT_EQ(nodes.back()->next_node, nullptr);
    EXPECT_EQ(l.ctx.rows->row_count, 4);
    EXPECT_EQ(l.ctx.rows->has_deferred, 0);
    EXPECT_EQ(l.ctx.row_number, 4);
    for (size_t r = 0; r < nodes.size(); r++) {
        SCOPED_TRACE(r);
        EXPECT_EQ(nodes[r]->row_tag, tags[r]);
        // Nodes, arrays and the list itself must all come from the pool, because release works by
        // returning the pool to a mark rather than by freeing them singly.
        EXPECT_TRUE(l.pool.owns(nodes[r], sizeof(row_node)));
        ASSERT_TRUE(l.pool.owns(nodes[r]->value_slots, 4 * 4));
        EXPECT_EQ(std::vector<uint32_t>(nodes[r]->value_slots, nodes[r]->value_slots + 4),
                  handles[r]);
    }
    EXPECT_TRUE(l.pool.owns(l.ctx.rows, sizeof(row_list)));
}

// Gives the slot count and the variable count separately, as the first alone sets the size: (5 +
// 1) * 4 = 24 bytes even when variable_count is -1.
struct shape_case {
    int32_t row_slots, variable_count;
    uint32_t slot_bytes;
};

// The value array follows `row_slots`; no variable loop runs for a count of
// zero or below, yet the row is made and counted.
TEST_F(capture_test, a_row_without_variables_is_still_made_and_counted) {
    for (const shape_case &sc :
         {shape_case{2, 0, 12}, shape_case{0, 0, 4}, shape_case{5, -1, 24}, shape_case{7, 2, 32}}) {
        SCOPED_TRACE(std::to_string(sc.row_slots) + "/" + std::to_string(sc.variable_count));
        host::listing l(2);
        int32_t value = 1;
        direct(l.var(1), 'i', &value);
        direct(l.var(2), 'i', &value);
        l.ctx.row_slots = sc.row_slots;
        l.ctx.variable_count = sc.variable_count;
        l.ctx.row_number = 41;
        host.clear();
        EXPECT_EQ(image.zprls(&l.ctx, 5), 0);
        std::vector<host::call> allocs = host.calls(routine::pool_alloc);
        ASSERT_EQ(allocs.size(), 3u);
        // Index 2 is the third allocation of a first row, the value array. With row_slots at 0 it
        // still asks for 4 bytes, the word for slot 0.
        EXPECT_EQ(allocs[2].arg(1), sc.slot_bytes);
        EXPECT_EQ(store_calls(host).size(), (size_t)std::max(sc.variable_count, 0));
        EXPECT_EQ(l.ctx.rows->row_count, 1);
        EXPECT_EQ(l.ctx.row_number, 42);
        EXPECT_EQ(l.ctx.rows->first_node->row_tag, 5);
    }
}

// The row counter is the host's 32-bit word: it wraps rather than overflow.
TEST_F(capture_test, row_number_wraps_as_a_32_bit_word) {
    host::listing l(0);
    // Signed overflow is undefined in C++, so a plain signed increment could not be relied on to
    // give INT32_MIN here.
    l.ctx.row_number = INT32_MAX;
    EXPECT_EQ(image.zprls(&l.ctx, 1), 0);
    EXPECT_EQ(l.ctx.row_number, INT32_MIN);
}

// ---- deferred variables ----

// Two deferred variables over four rows: one deferred_begin, each completed
// row ends with deferred_row_end after the pending word is zeroed, nothing
// is counted or masked, and a failed row does not end at all.
TEST_F(capture_test, deferred_rows_end_with_the_host_not_with_counting) {
    host::listing l(3);
    int32_t value = 5;
    direct(l.var(1), 'i', &value);
    // Variables 1 and 3 are deferred, with different nonzero values, and variable 3 makes no store
    // at all. Two of them show that deferred_begin is called once for the list and not once per
    // variable.
    l.var(1).deferral = -1;
    l.var(2).access = 0x06;
    // Masking would turn 0x06 into 0x02, the indirect mode, and the next row would then find a
    // null base and leave the slot at zero. The handle 0x6006 still appearing in the last row
    // shows that the byte was left whole.
    l.var(2).value_handle = 0x6006;
    const void *no_base = nullptr; // passed over should the mode bits ever be all that is left
    l.var(2).data_ref = &no_base;
    l.var(2).type_code = 'i';
    l.var(3).access = access_unstored;
    l.var(3).data_ref = &value;
    l.var(3).deferral = -2;
    l.ctx.row_number = 5;
    std::vector<pool_mark_words> pending_at_end;
    // The pending words are sampled inside the call, because only there can the test see that the
    // first was zeroed beforehand. A check after zprls returns could not tell the order.
    host.on(routine::deferred_row_end, [&](host::call &c) {
        EXPECT_EQ(c.args, std::vector<uint32_t>{addr(&l.ctx)});
        pending_at_end.push_back({l.ctx.pending_mark_a, l.ctx.pending_mark_b});
        return 0;
    });

    host.clear();
    ASSERT_EQ(image.zprls(&l.ctx, 1), 0);
    EXPECT_EQ(host.names(), (std::vector<std::string>{"entry_check", "pool_mark", "pool_alloc",
                                                      "pool_alloc", "pool_alloc", "deferred_begin",
                                                      "store_int", "deferred_row_end"}));
    EXPECT_EQ(host.log.at(5).args, std::vector<uint32_t>{addr(&l.ctx)});
    for (int row = 2; row <= 3; row++) {
        SCOPED_TRACE(row);
        if (row == 3) // the list stays deferred once it has met one
            l.var(1).deferral = l.var(3).deferral = 0;
        // Set anew before each row to show that a deferred list clears the first word every time.
        // The second word stays, hence the recorded pairs {0, 0x98}.
        l.ctx.pending_mark_a = 0x99;
        l.ctx.pending_mark_b = 0x98;
        host.clear();
        ASSERT_EQ(image.zprls(&l.ctx, row), 0);
        EXPECT_EQ(host.names(),
                  (std::vector<std::string>{"entry_check", "pool_mark", "pool_alloc", "pool_alloc",
                                            "store_int", "deferred_row_end"}));
    }
    EXPECT_EQ(pending_at_end, (std::vector<pool_mark_words>{{0, 0}, {0, 0x98}, {0, 0x98}}));
    EXPECT_EQ(l.ctx.rows->has_deferred, 1);
    // The list's own count goes up for each row while row_number in the context stays at 5. The
    // two counters move together only for lists without deferral.
    EXPECT_EQ(l.ctx.rows->row_count, 3);
    EXPECT_EQ(l.ctx.row_number, 5);
    EXPECT_EQ(l.var(2).access, 0x06);
    EXPECT_EQ(l.ctx.rows->last_node->value_slots[2], 0x6006u);

    // A store that fails the row: no row end, pending word left alone.
    host.on(routine::store_int, [&](host::call &) {
        // The handler sets 0x02 and the status test then adds 0x04, which gives the 0x06 expected
        // below.
        l.ctx.status |= 0x02;
        return 0;
    });
    l.ctx.pending_mark_a = 0x99;
    host.clear();
    EXPECT_EQ(image.zprls(&l.ctx, 4), -1);
    EXPECT_EQ(host.calls(routine::deferred_row_end).size(), 0u);
    EXPECT_EQ(host.calls(routine::deferred_begin).size(), 0u);
    EXPECT_EQ(l.ctx.pending_mark_a, 0x99u);
    EXPECT_EQ(l.ctx.status, 0x06);
    EXPECT_EQ(pending_at_end.size(), 3u);
}

// Names the deferred variable, how variable 2 is set up, and the calls expected once the fixed
// ones at the start of a row are left out.
struct deferred_place_case {
    int deferred_var;
    uint8_t access;
    const void *ref;
    std::vector<std::string> calls;
};

// deferred_begin comes as the first deferred variable is reached, before
// its own store, whatever path that variable takes.
TEST_F(capture_test, deferred_begin_comes_at_the_first_deferred_variable) {
    int32_t value = 5;
    // In the first and third cases variable 2 makes no store, yet deferred_begin still falls
    // exactly between the stores of its neighbours. The deferral check therefore comes before the
    // path is chosen, even for a null reference that is otherwise passed over.
    const deferred_place_case cases[] = {
        {2,
         access_unstored,
         nullptr,
         {"store_int", "deferred_begin", "store_char", "deferred_row_end"}},
        {2,
         access_direct,
         &value,
         {"store_int", "deferred_begin", "store_int", "store_char", "deferred_row_end"}},
        {2, 0x07, &value, {"store_int", "deferred_begin", "store_char", "deferred_row_end"}},
        {1,
         access_direct,
         &value,
         {"deferred_begin", "store_int", "store_int", "store_char", "deferred_row_end"}},
        {3,
         access_direct,
         &value,
         {"store_int", "store_int", "deferred_begin", "store_char", "deferred_row_end"}},
    };
    for (const deferred_place_case &dc : cases) {
        SCOPED_TRACE(std::to_string(dc.deferred_var) + " " + host::hex(dc.access));
        host::listing l(3);
        direct(l.var(1), 'i', &value);
        direct(l.var(2), 'i', &value);
        direct(l.var(3), 'c', &value);
        // Overrides what direct() has just set, so it must follow it. The other two variables
        // remain plain stores that mark the position of deferred_begin.
        l.var(2).access = dc.access;
        l.var(2).data_ref = dc.ref;
        l.var(dc.deferred_var).deferral = -1;
        host.clear();
        ASSERT_EQ(image.zprls(&l.ctx, 1), 0);
        EXPECT_EQ(names_without({routine::entry_check, routine::pool_mark, routine::pool_alloc}),
                  dc.calls);
    }
}

// ---- the status test ----

struct status_case {
    // Describes one row by its status on entry, the variables that skip the test and an optional
    // store that fails. The slot string shows how far the row got, and status_after shows whether
    // bit 0x04 was added.
    uint8_t entry_status;
    unsigned passed_over; // bit i-1: variable i has a null data_ref
    int32_t count;
    int32_t failing_store; // the store of this variable sets `fail_bits`
    uint8_t fail_bits;
    int32_t result;
    std::vector<int32_t> stores;
    const char *slots; // per variable: S stored, K kept, 0 untouched
    uint8_t status_after;
};

// Variables: 1 direct "i", 2 direct "c", 3 mode 1, 4 kept (access 0x05).
const status_case status_cases[] = {
    {0x00, 0, 4, 0, 0, 0, {1, 2}, "SS0K", 0x00},     {0x02, 0, 4, 0, 0, -1, {1}, "S000", 0x06},
    {0x00, 0, 4, 2, 0x10, -1, {1, 2}, "SS00", 0x14}, {0x00, 0, 4, 1, 0x01, -1, {1}, "S000", 0x05},
    {0x02, 0x3, 4, 0, 0, -1, {}, "0000", 0x06},      {0x80, 0x7, 4, 0, 0, -1, {}, "000K", 0x84},
    {0x02, 0x7, 3, 0, 0, 0, {}, "000", 0x02},        {0x04, 0x7, 3, 0, 0, 0, {}, "000", 0x04},
};

// Any nonzero status fails the test, not one bit in particular. With 0x80 on entry and the first
// three variables passed over, nothing is tested until variable 4, whose slot is filled before the
// row fails with 0x84. With only those three in the row no test is reached, so 0x02 on entry still
// returns 0 and stays 0x02.
TEST_F(capture_test, status_is_tested_after_each_variable_whose_path_has_a_test) {
    for (const status_case &sc : status_cases) {
        SCOPED_TRACE(host::hex(sc.entry_status) + " passed over " + host::hex(sc.passed_over) +
                     " failing store " + std::to_string(sc.failing_store));
        host::listing l(4);
        int32_t value = 5;
        char text[4] = "abc";
        direct(l.var(1), 'i', &value);
        direct(l.var(2), 'c', text);
        l.var(3).access = access_unstored;
        l.var(3).data_ref = &value;
        l.var(4).access = 0x05;
        l.var(4).type_code = 'i';
        l.var(4).value_handle = 0x5005;
        // Mask 0x3 covers variables 1 and 2, and 0x7 the first three. A null reference takes each
        // of them off the paths that test the status.
        for (int i = 1; i <= 3; i++)
            if (sc.passed_over & (1u << (i - 1)))
                l.var(i).data_ref = nullptr;
        l.ctx.variable_count = sc.count;
        l.ctx.status = sc.entry_status;
        const int32_t failing = sc.failing_store;
        const uint8_t bits = sc.fail_bits;
        // The handler sets the handle before the failure bits. The variable whose store fails
        // therefore still has its new handle copied to its slot, as in the "SS00" case, and only
        // the variables after it stay at zero.
        auto store = [&l, failing, bits, this](host::call &c) {
            l.var(c.sarg(1)).value_handle = host.next_handle++;
            if (c.sarg(1) == failing)
                l.ctx.status |= bits;
            return 0;
        };
        host.on(routine::store_int, store);
        host.on(routine::store_char, store);
        host.clear();
        EXPECT_EQ(image.zprls(&l.ctx, 1), sc.result);
        EXPECT_EQ(stored_indices(host), sc.stores);
        EXPECT_EQ(l.ctx.status, sc.status_after);

        ASSERT_EQ(nodes_of(l.ctx).size(), 1u);
        // The row is counted in the list before its variables are processed, so a failed row shows
        // here too. The context's row_number is raised only on completion.
        EXPECT_EQ(l.ctx.rows->row_count, 1);
        const uint32_t *slots = l.ctx.rows->first_node->value_slots;
        for (int i = 1; i <= 4; i++) {
            // Variables past the count were never reached, so their slots must be zero whatever
            // the string holds.
            const char kind = i <= sc.count ? sc.slots[i - 1] : '0';
            const uint32_t want = kind == 'S' ? l.var(i).value_handle : kind == 'K' ? 0x5005u : 0u;
            EXPECT_EQ(slots[i], want) << "slot " << i;
        }
        const bool completed = sc.result == 0;
        EXPECT_EQ(l.ctx.row_number, completed ? 1 : 0);
        // Masking needs a completed row and also stops at variable_count: with a count of 3,
        // variable 4 keeps 0x05 even though the call succeeded.
        EXPECT_EQ(l.var(4).access, completed && sc.count >= 4 ? 0x01 : 0x05);
    }
}

struct count_case {
    int32_t before, set_by_first_store;
    std::vector<int32_t> stores;
};

// The loop bound is read again after each variable, so a store routine that
// changes `variable_count` moves the end of the row.
TEST_F(capture_test, variable_count_is_read_after_every_variable) {
    // In the first case the count goes from 1 to 3 during variable 1, so variables 2 and 3 follow.
    // In the third it drops to 0, yet variable 1 is already done and the row completes normally.
    const count_case cases[] = {
        {1, 3, {1, 2, 3}},
        {3, 1, {1}},
        {2, 0, {1}},
        {3, 2, {1, 2}},
    };
    for (const count_case &cc : cases) {
        SCOPED_TRACE(std::to_string(cc.before) + " -> " + std::to_string(cc.set_by_first_store));
        host::listing l(3);
        int32_t value = 5;
        for (int i = 1; i <= 3; i++)
            direct(l.var(i), 'i', &value);
        l.ctx.variable_count = cc.before;
        const int32_t after = cc.set_by_first_store;
        host.on(routine::store_int, [&l, after](host::call &c) {
            // Changes the count on the first store only, so that each case has a single change at
            // a known point.
            if (c.sarg(1) == 1)
                l.ctx.variable_count = after;
            return 0;
        });
        host.clear();
        EXPECT_EQ(image.zprls(&l.ctx, 1), 0);
        EXPECT_EQ(stored_indices(host), cc.stores);
    }
}

// The descriptor array is taken from the context once per call: a store
// routine that points `variables` elsewhere changes nothing for this row.
TEST_F(capture_test, descriptor_array_is_read_once_per_call) {
    host::listing l(2);
    host::listing other(2);
    int32_t value = 5;
    direct(l.var(1), 'i', &value);
    direct(l.var(2), 'i', &value);
    l.var(2).access = 0x07;
    l.var(2).value_handle = 0x2002;
    // Were the new array used, variable 2 would be a direct character and its store would appear
    // in the log with index 2.
    direct(other.var(2), 'c', &value);
    host.on(routine::store_int, [&](host::call &c) {
        // Moves the context's pointer but writes the handle to the original descriptor, which is
        // where the slot value must be read from.
        l.ctx.variables = other.vars.data();
        l.var(c.sarg(1)).value_handle = 0x1001;
        return 0;
    });
    host.clear();
    EXPECT_EQ(image.zprls(&l.ctx, 1), 0);
    EXPECT_EQ(stored_indices(host), std::vector<int32_t>{1});
    const uint32_t *slots = l.ctx.rows->first_node->value_slots;
    EXPECT_EQ(slots[1], 0x1001u);
    EXPECT_EQ(slots[2], 0x2002u);
    // The masking after the loop also works on the array read at the start: 0x07 in the original
    // descriptor becomes 0x03, although the context now points to the other one.
    EXPECT_EQ(l.var(2).access, 0x03);
}

// ---- allocation failures ----

struct failure_case {
    // The number of earlier rows decides what the failing allocation is for. On a first row the
    // order is node, list, value array; on later rows it is node, value array.
    int rows_before;     // rows captured before the failing call
    int failing_alloc;   // which pool_alloc of that call returns null
    bool pending;        // a pending mark is in the context
    bool sets_bit;       // bit 0x04 after the failure
    const char *outcome; // "no node", "orphan", "linked"
};

// A missing node or value array adds bit 0x04, whereas a missing list returns -1 with the status
// unchanged. Allocation 2 is thus an orphan on a first row but a linked node without values after
// two rows.
const failure_case failure_cases[] = {
    {0, 1, true, true, "no node"}, {0, 2, true, false, "orphan"}, {0, 2, false, false, "orphan"},
    {0, 3, true, true, "linked"},  {0, 3, false, true, "linked"}, {1, 1, false, true, "no node"},
    {2, 2, false, true, "linked"},
};

TEST_F(capture_test, allocation_failures_leave_what_their_row_says) {
    for (const failure_case &fc : failure_cases) {
        SCOPED_TRACE(std::to_string(fc.rows_before) + " rows, alloc " +
                     std::to_string(fc.failing_alloc) + (fc.pending ? ", pending" : ""));
        host::listing l(2);
        int32_t value = 5;
        direct(l.var(1), 'i', &value);
        l.pool.alloc(4);
        const size_t base_blocks = l.pool.blocks();
        // Equal to the pool's state before any row, so a release to this mark brings the pool back
        // to base_blocks.
        const pool_mark_words pending = mark_now(l.pool);
        if (fc.pending) {
            l.ctx.pending_mark_a = pending.a;
            l.ctx.pending_mark_b = pending.b;
        }
        for (int r = 0; r < fc.rows_before; r++)
            ASSERT_EQ(image.zprls(&l.ctx, 100 + r), 0);
        row_list *const list_before = l.ctx.rows;
        row_node *const last_before = list_before ? list_before->last_node : nullptr;
        const size_t blocks_before = l.pool.blocks();

        l.var(2).access = 0x06; // unmasked after a failed row
        // An unrelated bit that must survive: 0x20 becomes 0x24 when the failure adds 0x04. It is
        // set after the earlier rows because any nonzero status would have failed them.
        l.ctx.status = 0x20;
        l.ctx.capture_cleared = 0xDEADBEEF;
        l.ctx.row_number = 7;
        // Counts down over the pool's allocations so that exactly the chosen one returns null. It
        // is set back to 0 after the call so that the next row can allocate.
        l.pool.fail_countdown = fc.failing_alloc;
        host.clear();
        EXPECT_EQ(image.zprls(&l.ctx, 55), -1);
        l.pool.fail_countdown = 0;

        std::vector<host::call> allocs = host.calls(routine::pool_alloc);
        ASSERT_EQ(allocs.size(), (size_t)fc.failing_alloc);
        EXPECT_EQ(allocs.back().result, 0);
        EXPECT_EQ(host.log.back().id, routine::pool_alloc); // nothing after the failure
        EXPECT_EQ(l.ctx.status, fc.sets_bit ? 0x24 : 0x20);
        EXPECT_EQ(l.ctx.capture_cleared, 0u);
        EXPECT_EQ(l.ctx.row_number, 7);
        EXPECT_EQ(l.var(2).access, 0x06);
        // The blocks obtained before the failure are not given back: a failure at the third
        // allocation leaves two more in the pool. They go only when the listing is released.
        EXPECT_EQ(l.pool.blocks(), blocks_before + (size_t)fc.failing_alloc - 1);
        const std::string outcome = fc.outcome;
        if (outcome == "no node") {
            EXPECT_EQ(l.ctx.rows, list_before);
            if (list_before) {
                EXPECT_EQ(list_before->last_node, last_before);
                EXPECT_EQ(last_before->next_node, nullptr);
                EXPECT_EQ(list_before->row_count, fc.rows_before);
            }
        } else if (outcome == "orphan") {
            EXPECT_EQ(l.ctx.rows, nullptr);
            // The node exists in the pool but nothing in the context leads to it, since it would
            // have been linked through the list that could not be made. Its address is known here
            // only from the log.
            EXPECT_TRUE(l.pool.owns((void *)(uintptr_t)allocs[0].result, sizeof(row_node)));
        } else {
            ASSERT_NE(l.ctx.rows, nullptr);
            row_node *failed = (row_node *)(uintptr_t)allocs[0].result;
            EXPECT_EQ(l.ctx.rows->last_node, failed);
            // The node is linked before its value array is requested, either behind the old tail
            // or as the first node of a new list.
            EXPECT_EQ(last_before ? last_before->next_node : l.ctx.rows->first_node, failed);
            // Code that walks the list can meet a node with null slots, and row_count does not
            // include it: after two good rows and this failure there are three nodes but a count
            // of 2.
            EXPECT_EQ(failed->value_slots, nullptr);
            EXPECT_EQ(failed->row_tag, 55);
            EXPECT_EQ(failed->next_node, nullptr);
            EXPECT_EQ(l.ctx.rows->row_count, fc.rows_before);
        }
        if (!l.ctx.rows) { // no list yet: the pending mark is still the host's
            EXPECT_EQ((pool_mark_words{l.ctx.pending_mark_a, l.ctx.pending_mark_b}),
                      fc.pending ? pending : pool_mark_words{});
        }

        // The listing goes on: the next row is linked after whatever stayed.
        l.ctx.status = 0;
        // Null when no list was made. Otherwise it is the last good row or the linked node without
        // values, and in both cases the next row must be attached behind it.
        row_node *const tail = l.ctx.rows ? l.ctx.rows->last_node : nullptr;
        ASSERT_EQ(image.zprls(&l.ctx, 56), 0);
        EXPECT_EQ(l.ctx.rows->last_node->row_tag, 56);
        if (tail) {
            EXPECT_EQ(tail->next_node, l.ctx.rows->last_node);
        }

        // Release returns the pool to the listing's mark; an orphan node goes
        // with it only when that mark was the pending one.
        EXPECT_EQ(image.zprlsf(&l.ctx), 0);
        // Without a pending mark the list is made by the next call, which takes its mark when the
        // orphan is already in the pool. The release stops above it, leaving base_blocks + 1. A
        // pending mark was taken earlier, so the orphan goes too.
        const bool orphan_left = outcome == "orphan" && !fc.pending;
        EXPECT_EQ(l.pool.blocks(), base_blocks + (orphan_left ? 1 : 0));
        EXPECT_EQ(l.pool.bad_releases, 0);
    }
}

} // namespace
