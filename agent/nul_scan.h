#pragma once
// The scan for the NUL unit that ends a counted UTF-16 string: 32 units a
// step with SSE2, which every x86-64 processor has, then 16 and 8.

#include <emmintrin.h>

#include <cstddef>

namespace agent {

// Units before the first NUL unit among count little-endian UTF-16 units at
// `at`, or count when none is NUL. `at` needs no alignment: the loads are
// unaligned, and each compares whole units relative to `at`.
inline std::size_t units_before_nul(const unsigned char* at, std::size_t count) noexcept {
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    // Four loads a step keep the loop's own cost below the loads' on long
    // strings; a step that holds a NUL is looked at again below.
    for (; i + 32 <= count; i += 32) {
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i)), zero);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i + 16)), zero);
        const __m128i c = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i + 32)), zero);
        const __m128i d = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i + 48)), zero);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
    }
    for (; i + 16 <= count; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i + 16));
        const __m128i found = _mm_or_si128(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
        if (_mm_movemask_epi8(found) != 0) break;
    }
    for (; i + 8 <= count; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, zero)));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask) / 2);
    }
    for (; i < count; ++i)
        if (at[2 * i] == 0 && at[2 * i + 1] == 0) return i;
    return count;
}

}  // namespace agent
