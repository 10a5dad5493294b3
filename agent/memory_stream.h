#pragma once
// A read-only stream over a private copy of an action message's payload.
// Payloads of up to 1024 bytes stay inside the object, so the common request
// costs no heap allocation.

#include <cstdint>
#include <string>

class MemoryStream {
public:
    static constexpr std::int32_t inline_size = 1024;

    MemoryStream() noexcept = default;
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    // Copies length bytes and rewinds. False, with the stream left empty,
    // when no heap block of that size can be had or the length is negative.
    [[nodiscard]] bool Attach(const void* bytes, std::int32_t length) noexcept;

    // Little-endian integers; 0 when the bytes are not there.
    [[nodiscard]] std::int32_t ReadInt32() noexcept;
    [[nodiscard]] std::int64_t ReadInt64() noexcept;
    // A counted UTF-16 string, up to its first NUL; empty when the bytes are not there.
    std::wstring ReadWideString();

    unsigned char* buffer = inline_buffer;
    std::int32_t capacity = 0;
    std::int32_t size = 0;
    // size + 1 once a read found its bytes missing. 64 bits wide, so that
    // neither that mark nor position + count can wrap for any 32-bit size.
    std::int64_t position = 0;
    unsigned char inline_buffer[inline_size];
    bool owns_buffer = false;

private:
    void release() noexcept;
    bool has(std::int64_t bytes) const noexcept { return bytes >= 0 && position <= size && position + bytes <= size; }
    void exhaust() noexcept { position = static_cast<std::int64_t>(size) + 1; }
};
