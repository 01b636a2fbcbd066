// Where a run of bytes ends, sixteen bytes at a time on x86 and one at a
// time elsewhere: the reader's field text up to the byte that stops it, and
// a packed field up to its NUL. Each reads only below `end`, and a byte that
// stops the run lies below it, so the last block short of `end` is read a
// byte at a time.
#ifndef LUMZPRLS_TOOLS_READING_BYTE_RUNS_H
#define LUMZPRLS_TOOLS_READING_BYTE_RUNS_H

#include <cstddef>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
// The i386 builds assume no SSE2 by default: the functions that scan in
// blocks, and those they are inlined into, ask for it.
#define LH_BLOCKS __attribute__((target("sse2")))
#define LH_HAVE_BLOCKS 1
#else
#define LH_BLOCKS
#define LH_HAVE_BLOCKS 0
#endif

namespace lh {

// One byte at a time: the first byte at or after p that `stops` marks.
inline const char *run_end_bytes(const char *p, const bool *stops) {
    while (!stops[(unsigned char)*p])
        p++;
    return p;
}

inline const char *nul_bytes(const char *p) {
    while (*p)
        p++;
    return p;
}

#if LH_HAVE_BLOCKS
// A mark for each of `stop`, CR, LF and NUL among the sixteen bytes at p.
LH_BLOCKS inline unsigned stop_mask(const char *p, char stop) {
    const __m128i v = _mm_loadu_si128((const __m128i *)p);
    const __m128i own = _mm_cmpeq_epi8(v, _mm_set1_epi8(stop)),
                  cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                  lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                  nul = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    return (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(own, cr), _mm_or_si128(lf, nul)));
}

// Whether the 64 bytes at p may hold `stop`, CR, LF or NUL: any byte up to
// CR counts, so a tab or another control byte is looked at again exactly.
// Such a byte is one the least byte of the 64 shows, so the four blocks
// need one look at their least and one at each for `stop`.
LH_BLOCKS inline bool maybe_stop(const char *p, char stop) {
    const __m128i own = _mm_set1_epi8(stop);
    const __m128i a = _mm_loadu_si128((const __m128i *)p),
                  b = _mm_loadu_si128((const __m128i *)(p + 16)),
                  c = _mm_loadu_si128((const __m128i *)(p + 32)),
                  d = _mm_loadu_si128((const __m128i *)(p + 48));
    const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(least, _mm_set1_epi8('\r')), least);
    const __m128i own_ab = _mm_or_si128(_mm_cmpeq_epi8(a, own), _mm_cmpeq_epi8(b, own)),
                  own_cd = _mm_or_si128(_mm_cmpeq_epi8(c, own), _mm_cmpeq_epi8(d, own));
    return _mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(own_ab, own_cd))) != 0;
}

// From a block of no stop at p, on past every run of 64 bytes after it
// that holds none, 16 bytes short of `end` at most. Out of line: inlined,
// its constants take registers from the scans of short fields around it.
__attribute__((noinline)) LH_BLOCKS inline const char *past_clean_runs(const char *p,
                                                                       const char *end, char stop) {
    while (end - p >= 80 && !maybe_stop(p + 16, stop))
        p += 64;
    return p;
}

// Whether the 64 bytes at p hold a NUL.
LH_BLOCKS inline bool any_nul(const char *p) {
    const __m128i a = _mm_loadu_si128((const __m128i *)p),
                  b = _mm_loadu_si128((const __m128i *)(p + 16)),
                  c = _mm_loadu_si128((const __m128i *)(p + 32)),
                  d = _mm_loadu_si128((const __m128i *)(p + 48));
    const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0;
}

// A mark for each NUL among the sixteen bytes at p.
LH_BLOCKS inline unsigned nul_mask(const char *p) {
    const __m128i v = _mm_loadu_si128((const __m128i *)p);
    return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
}
#endif

// The first of `stop`, CR, LF or NUL at or after p; `stops` marks those
// four bytes and no other. Four blocks are looked at exactly, then a long
// run 64 bytes at a time, exactly again where those may hold a stop.
LH_BLOCKS inline const char *run_end(const char *p, const char *end, char stop, const bool *stops) {
#if LH_HAVE_BLOCKS
    for (;;) {
        for (int k = 0; k < 4; k++, p += 16) {
            if (end - p < 16)
                return run_end_bytes(p, stops);
            if (const unsigned mask = stop_mask(p, stop))
                return p + __builtin_ctz(mask);
        }
        p = past_clean_runs(p - 16, end, stop) + 16; // the block before had none
    }
#else
    (void)end;
    (void)stop;
    return run_end_bytes(p, stops);
#endif
}

// The first NUL at or after p: a block, then a long field 64 bytes at a
// time.
LH_BLOCKS inline const char *nul_at_or_after(const char *p, const char *end) {
#if LH_HAVE_BLOCKS
    if (end - p >= 16) {
        if (const unsigned mask = nul_mask(p))
            return p + __builtin_ctz(mask);
        for (p += 16; end - p >= 64 && !any_nul(p);)
            p += 64;
        for (; end - p >= 16; p += 16)
            if (const unsigned mask = nul_mask(p))
                return p + __builtin_ctz(mask);
    }
#else
    (void)end;
#endif
    return nul_bytes(p);
}

} // namespace lh

#endif
