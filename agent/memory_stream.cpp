/*
 * Copies a payload and reads values from it in order, with a failure that sticks. Attach resets
 * the stream and fills it; each read first checks that its bytes are there, then takes them and
 * moves position on. A read that falls short puts position beyond size, so later reads also give 0
 * or empty text instead of resuming at the wrong place.
 */
#include "agent/memory_stream.h"

#include <cstring>
#include <new>

#include "agent/nul_scan.h"

static_assert(sizeof(wchar_t) == 2, "UTF-16 units are wchar_t on Windows");

MemoryStream::~MemoryStream() { release(); }

void MemoryStream::release() noexcept {
    if (owns_buffer) delete[] buffer;
    buffer = inline_buffer;
    capacity = 0;
    size = 0;
    position = 0;
    owns_buffer = false;
}

bool MemoryStream::Attach(const void* bytes, std::int32_t length) noexcept {
    // Done first, so that a refusal leaves an empty stream. The source must therefore not be this
    // stream's own heap block, which is freed here.
    release();
    if (length < 0 || (length > 0 && !bytes)) return false;
    if (length <= inline_size) {
        if (length > 0) std::memcpy(inline_buffer, bytes, static_cast<std::size_t>(length));
    } else {
        auto* block = new (std::nothrow) unsigned char[static_cast<std::size_t>(length)];
        if (!block) return false;
        std::memcpy(block, bytes, static_cast<std::size_t>(length));
        buffer = block;
        capacity = length;
        owns_buffer = true;
    }
    size = length;
    position = 0;
    return true;
}

std::int32_t MemoryStream::ReadInt32() noexcept {
    if (!has(4)) {
        exhaust();
        return 0;
    }
    std::uint32_t value = 0;
    // From the highest byte down: the bytes 01 02 00 00 give 0x0201, which is 513. The value is
    // unsigned so that shifting into the top bit is well defined.
    for (int i = 3; i >= 0; --i) value = (value << 8) | buffer[position + i];
    position += 4;
    return static_cast<std::int32_t>(value);
}

std::int64_t MemoryStream::ReadInt64() noexcept {
    if (!has(8)) {
        exhaust();
        return 0;
    }
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | buffer[position + i];
    position += 8;
    return static_cast<std::int64_t>(value);
}

std::wstring MemoryStream::ReadWideString() {
    const std::int32_t units = ReadInt32();
    // 2N as a signed 32-bit value is negative for N below 0 or at least 2^30.
    if (units < 0 || units >= (1 << 30) || !has(2 * static_cast<std::int64_t>(units))) {
        exhaust();
        return std::wstring();
    }
    const unsigned char* at = buffer + position;
    const std::size_t length = agent::units_before_nul(at, static_cast<std::size_t>(units));
    // The payload's UTF-16 units are wchar_t's own layout on Windows; the
    // string copies them bytewise, whatever the alignment.
    std::wstring text(reinterpret_cast<const wchar_t*>(at), length);
    // All counted units are passed over, even those after a NUL: a count of 5 before ab, NUL, cd
    // gives "ab" and moves on 10 bytes, to the next field.
    position += 2 * static_cast<std::int64_t>(units);
    return text;
}
