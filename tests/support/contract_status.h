#pragma once
// Statuses as they cross to the bus: every status is a signed 32-bit
// Windows code, and a reply's "data" is a signed 64-bit integer holding it
// widened with its sign. Written from those words, not from the product's
// casts, so that a reply that loses the sign or the width differs here.
// Includes nothing, like contract.h.

namespace contract {
namespace status {

// The status whose 32 bits are these, as the signed value it is.
constexpr long long of_bits(unsigned int bits) {
    return bits < 0x80000000u ? static_cast<long long>(bits) : static_cast<long long>(bits) - 0x100000000LL;
}

// What a reply's "data" holds for the status of these 32 bits.
constexpr long long reply_data(unsigned int bits) { return of_bits(bits); }

// Codes above 0x7fffffff that a failing launch can answer: an HRESULT made
// from a Windows error (the shell's cancelled request), the lowest status
// there is, and every bit set.
constexpr unsigned int negative_codes[] = {0x800704C7u, 0x80000000u, 0xFFFFFFFFu};

}  // namespace status
}  // namespace contract
