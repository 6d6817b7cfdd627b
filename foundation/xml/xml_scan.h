// Code-unit searches for the reader's hot loops: long attribute values and text runs are scanned
// eight units at a time where SSE2 is available (always on x86-64).
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// First unit equal to a in [p, end), or end.
inline const char16_t* xmlFind1(const char16_t* p, const char16_t* end, char16_t a) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi16(static_cast<short>(a));
    while (end - p >= 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, va)));
        if (m) return p + (__builtin_ctz(m) >> 1);
        p += 8;
    }
#endif
    while (p < end && *p != a) ++p;
    return p;
}

// First unit equal to a or b in [p, end), or end.
inline const char16_t* xmlFind2(const char16_t* p, const char16_t* end, char16_t a, char16_t b) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi16(static_cast<short>(a));
    const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
    while (end - p >= 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i eq = _mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(eq));
        if (m) return p + (__builtin_ctz(m) >> 1);
        p += 8;
    }
#endif
    while (p < end && *p != a && *p != b) ++p;
    return p;
}

// First unit equal to a, b or c in [p, end), or end.
inline const char16_t* xmlFind3(const char16_t* p, const char16_t* end, char16_t a, char16_t b, char16_t c) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi16(static_cast<short>(a));
    const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
    const __m128i vc = _mm_set1_epi16(static_cast<short>(c));
    while (end - p >= 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i eq = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)),
                                  _mm_cmpeq_epi16(v, vc));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(eq));
        if (m) return p + (__builtin_ctz(m) >> 1);
        p += 8;
    }
#endif
    while (p < end && *p != a && *p != b && *p != c) ++p;
    return p;
}

// First unit in [p, end) that can end or change a tag scan outside quotation marks: '>', a quotation
// mark, a line feed, or any unit above 0x7F (U+0085 and U+2028 are line breaks too), or end.
inline const char16_t* xmlFindTagStop(const char16_t* p, const char16_t* end) {
#if defined(__SSE2__)
    const __m128i gt = _mm_set1_epi16('>');
    const __m128i dq = _mm_set1_epi16('"');
    const __m128i sq = _mm_set1_epi16('\'');
    const __m128i lf = _mm_set1_epi16('\n');
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i eq = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, gt), _mm_cmpeq_epi16(v, dq)),
                                  _mm_or_si128(_mm_cmpeq_epi16(v, sq), _mm_cmpeq_epi16(v, lf)));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(eq));
        m |= ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero))) & 0xFFFFu;
        if (m) return p + (__builtin_ctz(m) >> 1);
        p += 8;
    }
#endif
    for (; p < end; ++p) {
        const char16_t c = *p;
        if (c == u'>' || c == u'"' || c == u'\'' || c == u'\n' || c > 0x7F) break;
    }
    return p;
}

// First unit in [p, end) that is not a name character other than ':' (ASCII letters, digits, '-', '.'
// and '_'), or end. Units above 0x7F count as signed negatives and fail every range.
inline const char16_t* xmlFindNameStop(const char16_t* p, const char16_t* end) {
#if defined(__SSE2__)
    const __m128i caseBit = _mm_set1_epi16(0x20);
    const __m128i belowA = _mm_set1_epi16('a' - 1);
    const __m128i aboveZ = _mm_set1_epi16('z' + 1);
    const __m128i belowDash = _mm_set1_epi16('-' - 1);
    const __m128i above9 = _mm_set1_epi16('9' + 1);
    const __m128i slash = _mm_set1_epi16('/');
    const __m128i underscore = _mm_set1_epi16('_');
    while (end - p >= 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i folded = _mm_or_si128(v, caseBit);  // 'A'-'Z' onto 'a'-'z'; nothing else lands there
        __m128i letter = _mm_and_si128(_mm_cmpgt_epi16(folded, belowA), _mm_cmplt_epi16(folded, aboveZ));
        __m128i dashToNine = _mm_and_si128(_mm_cmpgt_epi16(v, belowDash), _mm_cmplt_epi16(v, above9));
        __m128i other = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi16(v, slash), dashToNine), _mm_cmpeq_epi16(v, underscore));
        unsigned m = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, other))) & 0xFFFFu;
        if (m) return p + (__builtin_ctz(m) >> 1);
        p += 8;
    }
#endif
    for (; p < end; ++p) {
        const char16_t c = *p;
        const char16_t folded = c | 0x20;
        if (!((folded >= u'a' && folded <= u'z') || (c >= u'-' && c <= u'9' && c != u'/') || c == u'_')) break;
    }
    return p;
}

// Line breaks the reader counts: line feed, U+0085 and U+2028.
inline bool xmlIsLineBreak(char16_t c) { return c == u'\n' || c == 0x85 || c == 0x2028; }

// Whitespace between constructs and inside tags: the four XML blanks and the two other line breaks.
inline bool xmlIsSpace(char16_t c) {
    if (c > u' ') return c >= 0x85 && (c == 0x85 || c == 0x2028);  // names and values: one or two tests
    return c == u' ' || c == u'\n' || c == u'\t' || c == u'\r';
}

// Counts the line breaks in [p, end).
inline uint32_t xmlCountLines(const char16_t* p, const char16_t* end) {
    uint32_t n = 0;
    for (; p < end; ++p) n += xmlIsLineBreak(*p);
    return n;
}
