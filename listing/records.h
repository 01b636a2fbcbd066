// Records shared with the host, at the byte offsets the host fixes, and the
// module's own row records. The module touches no byte of a host record other
// than the named fields; the reserved arrays only hold the gaps open.
#ifndef LUMZPRLS_LISTING_RECORDS_H
#define LUMZPRLS_LISTING_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#define RECORD_FIELD(type, field, offset, width)                                                   \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset");                  \
    static_assert(sizeof(((type *)0)->field) == (width), #type "." #field " width")

struct row_node;

// Host record. The host fills it; the module writes only `status` bit 0x04,
// `row_number`, the pending mark (clearing only), `rows` and the two
// `*_cleared` words.
struct listing_context {
    uint8_t status;
    uint8_t reserved_0x01[3];
    uint32_t pool;
    uint8_t reserved_0x08[0x1c];
    struct variable_descriptor *variables;
    struct page_record *page;
    void (*output_callback)(uint32_t cookie, uint32_t zero);
    uint32_t output_cookie;
    int32_t row_number;
    uint8_t reserved_0x38[4];
    uint32_t output_handle;
    uint8_t reserved_0x40[8];
    uint32_t release_cleared;
    uint32_t pending_mark_b;
    uint32_t pending_mark_a;
    uint8_t reserved_0x54[8];
    int32_t row_slots;
    int32_t variable_count;
    uint8_t reserved_0x64[4];
    int32_t panel_count;
    uint8_t reserved_0x6c[0x40];
    uint8_t single_pass;
    uint8_t reserved_0xad[0x0b];
    struct row_list *rows;
    uint32_t capture_cleared;
    int32_t interface_version;
};
RECORD_FIELD(listing_context, status, 0x00, 1);
RECORD_FIELD(listing_context, pool, 0x04, 4);
RECORD_FIELD(listing_context, variables, 0x24, 4);
RECORD_FIELD(listing_context, page, 0x28, 4);
RECORD_FIELD(listing_context, output_callback, 0x2c, 4);
RECORD_FIELD(listing_context, output_cookie, 0x30, 4);
RECORD_FIELD(listing_context, row_number, 0x34, 4);
RECORD_FIELD(listing_context, output_handle, 0x3c, 4);
RECORD_FIELD(listing_context, release_cleared, 0x48, 4);
RECORD_FIELD(listing_context, pending_mark_b, 0x4c, 4);
RECORD_FIELD(listing_context, pending_mark_a, 0x50, 4);
RECORD_FIELD(listing_context, row_slots, 0x5c, 4);
RECORD_FIELD(listing_context, variable_count, 0x60, 4);
RECORD_FIELD(listing_context, panel_count, 0x68, 4);
RECORD_FIELD(listing_context, single_pass, 0xac, 1);
RECORD_FIELD(listing_context, rows, 0xb8, 4);
RECORD_FIELD(listing_context, capture_cleared, 0xbc, 4);
RECORD_FIELD(listing_context, interface_version, 0xc0, 4);
static_assert(sizeof(listing_context) == 0xc4, "listing_context size");

enum : int32_t { interface_version_expected = 910404 };

enum : uint8_t {
    status_skip_release = 0x01,   // set by the host: release leaves everything alone
    status_capture_failed = 0x04, // the module's own failure mark
};

// Host record, one per variable (element 0 unused). The module writes only
// `value_handle`, `access` bit 0x04 and `replay_counter`.
struct variable_descriptor {
    uint8_t reserved_0x00[8];
    uint32_t length;
    uint8_t reserved_0x0c[6];
    uint8_t type_code;
    uint8_t reserved_0x13[5];
    uint32_t value_handle;
    const void *data_ref;
    uint8_t reserved_0x20[4];
    int32_t data_offset;
    uint8_t reserved_0x28[8];
    uint8_t access;
    uint8_t reserved_0x31[3];
    uint32_t replay_counter;
    uint8_t reserved_0x38[0x24];
    int32_t deferral;
    int32_t deferred_uses;
    uint8_t reserved_0x64[0x20];
    uint8_t capture_direct;
    uint8_t reserved_0x85[0x17];
};
RECORD_FIELD(variable_descriptor, length, 0x08, 4);
RECORD_FIELD(variable_descriptor, type_code, 0x12, 1);
RECORD_FIELD(variable_descriptor, value_handle, 0x18, 4);
RECORD_FIELD(variable_descriptor, data_ref, 0x1c, 4);
RECORD_FIELD(variable_descriptor, data_offset, 0x24, 4);
RECORD_FIELD(variable_descriptor, access, 0x30, 1);
RECORD_FIELD(variable_descriptor, replay_counter, 0x34, 4);
RECORD_FIELD(variable_descriptor, deferral, 0x5c, 4);
RECORD_FIELD(variable_descriptor, deferred_uses, 0x60, 4);
RECORD_FIELD(variable_descriptor, capture_direct, 0x84, 1);
static_assert(sizeof(variable_descriptor) == 156, "variable_descriptor size");

enum : uint8_t {
    access_direct = 0,       // data_ref points at the value
    access_unstored = 1,     // never stored: the row keeps no handle for it
    access_indirect = 2,     // data_ref points at a base; the value is data_offset past it
    access_held = 3,         // the host already holds the value: keep value_handle as it is
    access_mode_mask = 0x03, // masking with this ends a substitution
    access_substituted = 0x04,
};

// Host record; the module reads only the line limit.
struct page_record {
    uint8_t reserved_0x00[0x24];
    int32_t page_capacity;
};
RECORD_FIELD(page_record, page_capacity, 0x24, 4);

// Module records, kept in the host pool from the first capture to release.
// The pool hands out zeroed blocks, and the code relies on that: a new node's
// `next_node`, the list's `row_count` and `has_deferred`, and every slot not
// stored are never written before they are read.
//
// A node whose value array could not be allocated stays linked with a null
// `value_slots`. Every pass that reads slots treats such a node as a row with
// no stored words and never reads through the null pointer.
struct row_list {
    row_node *first_node;
    row_node *last_node;
    uint32_t release_mark_a;
    uint32_t release_mark_b;
    int32_t row_count;
    uint8_t has_deferred;
};

struct row_node {
    row_node *next_node;
    uint32_t *value_slots;
    int32_t row_tag;
};
static_assert(sizeof(row_list) == 24 && sizeof(row_node) == 12, "row record sizes");

#endif
