// The host routines the module calls: one line each, the only place their
// numbers live. Stubs, declarations and the host stand-in's names all expand
// this list. Add a routine by adding a line.
//
// HOST_ROUTINE(module, routine, name, result, (parameters))
//
// 64-bit values travel as uint64_t even where the host reads a double: the
// stack layout is the same, and an integer never passes through the x87 stack
// where a signalling NaN would be quieted.

HOST_ROUTINE(0, 71, module_register, int32_t, (uint32_t code, void *vector, uint32_t word))
HOST_ROUTINE(0, 79, module_close, int32_t, (uint32_t code))
HOST_ROUTINE(30, 114, flush_output, int32_t, (uint32_t output_handle))
HOST_ROUTINE(190, 3, finish_prepare, int32_t, (listing_context * ctx))
HOST_ROUTINE(190, 4, finish_layout, int32_t,
             (listing_context * ctx, const char *options, int32_t zero))
HOST_ROUTINE(190, 8, finish_emit, int32_t, (listing_context * ctx, int32_t zero, const char *code))
HOST_ROUTINE(190, 11, finish_measure, int32_t, (listing_context * ctx, int32_t zero))
HOST_ROUTINE(190, 18, row_line_count, int32_t, (listing_context * ctx, int32_t panel))
HOST_ROUTINE(190, 19, page_prepare, int32_t, (listing_context * ctx, int32_t lines))
HOST_ROUTINE(190, 20, entry_check, int32_t, (listing_context * ctx, const char *entry_name))
HOST_ROUTINE(190, 23, pool_alloc, void *, (uint32_t pool, uint32_t size))
HOST_ROUTINE(190, 24, pool_mark, int32_t, (uint32_t pool, uint32_t *mark_a, uint32_t *mark_b))
HOST_ROUTINE(190, 25, pool_release, int32_t, (uint32_t pool, uint32_t mark_a, uint32_t mark_b))
HOST_ROUTINE(190, 29, write_row, int32_t, (listing_context * ctx, int32_t panel, int32_t row_tag))
HOST_ROUTINE(197, 6, host_message, int32_t, (const char *format, ...))
HOST_ROUTINE(276, 3, store_char, int32_t,
             (listing_context * ctx, int32_t index, const void *ref, uint32_t length))
HOST_ROUTINE(276, 4, store_text, int32_t,
             (listing_context * ctx, int32_t index, const void *ref, uint32_t length))
HOST_ROUTINE(276, 5, store_double, int32_t,
             (listing_context * ctx, int32_t index, uint64_t bits, uint32_t length))
HOST_ROUTINE(276, 6, store_int, int32_t, (listing_context * ctx, int32_t index, int32_t value))
HOST_ROUTINE(276, 7, store_int64, int32_t, (listing_context * ctx, int32_t index, uint64_t value))
HOST_ROUTINE(278, 2, deferred_begin, int32_t, (listing_context * ctx))
HOST_ROUTINE(278, 3, deferred_row_end, int32_t, (listing_context * ctx))
HOST_ROUTINE(278, 4, deferred_finish, int32_t, (listing_context * ctx))
HOST_ROUTINE(278, 5, deferred_replay_row, int32_t, (listing_context * ctx))
HOST_ROUTINE(278, 6, deferred_replay_end, int32_t, (listing_context * ctx))
