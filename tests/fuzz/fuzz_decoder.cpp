// The optimizer request's decoder (MemoryStream and read_request) against
// a model written from the payload's format: the same fields for every
// payload, no read outside the bytes handed over (AddressSanitizer), and a
// decoded request encoded again decodes to itself; a payload in the
// format's own form (each count exactly its units, no NUL inside, nothing
// after the timestamp) encodes back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/memory_stream.h"
#include "agent/optimizer_request.h"
#include "support/request_bytes.h"
#include "support/request_fields.h"

namespace {

using fields = request_bytes::request;

bool same(const fields& a, const fields& b) {
    return request_bytes::encode(a) == request_bytes::encode(b);
}

struct model_result {
    fields request;
    bool canonical = true;  // the format's own form, byte for byte
};

// The format: eight counted strings (signed 32-bit count N, then N UTF-16
// units, the value ending at the first NUL unit), then a signed 64-bit
// timestamp, little-endian; once a field's bytes are missing it and every
// later field are empty or 0.
model_result model_decode(const unsigned char* data, std::size_t size) {
    model_result out;
    std::size_t at = 0;
    bool exhausted = false;
    auto int_at = [&](std::size_t width, std::uint64_t& value) {
        if (exhausted || size - at < width) {
            exhausted = true;
            return false;
        }
        value = 0;
        for (std::size_t i = width; i-- > 0;) value = (value << 8) | data[at + i];
        at += width;
        return true;
    };
    out.request.for_each_text([&](const std::wstring& constant_text) {
        auto& text = const_cast<std::wstring&>(constant_text);  // the object itself is not const
        std::uint64_t raw = 0;
        if (!int_at(4, raw)) {
            out.canonical = false;
            return;
        }
        const auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
        if (count < 0 || static_cast<std::uint64_t>(count) * 2 > size - at) {
            exhausted = true;
            out.canonical = false;
            return;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            const auto unit = static_cast<wchar_t>(data[at + 2 * i] | (data[at + 2 * i + 1] << 8));
            if (unit == 0) {
                out.canonical = false;
                break;
            }
            text.push_back(unit);
        }
        at += 2 * static_cast<std::size_t>(count);
    });
    std::uint64_t stamp = 0;
    if (int_at(8, stamp)) out.request.timestamp = static_cast<std::int64_t>(stamp);
    else out.canonical = false;
    if (at != size) out.canonical = false;
    return out;
}

fields product_decode(const unsigned char* data, std::size_t size) {
    MemoryStream stream;
    if (!stream.Attach(data, static_cast<std::int32_t>(size))) std::abort();
    return wire_fields_of(agent::read_request(stream));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(agent::max_request_bytes)) return 0;  // refused before any copy
    // An exact copy, so that a read past the payload is a read past a block.
    std::vector<unsigned char> payload(data, data + size);
    const fields decoded = product_decode(payload.data(), payload.size());
    const model_result model = model_decode(payload.data(), payload.size());
    if (!same(decoded, model.request)) std::abort();
    const std::vector<unsigned char> again = request_bytes::encode(decoded);
    if (!same(product_decode(again.data(), again.size()), decoded)) std::abort();
    if (model.canonical && again != payload) std::abort();
    return 0;
}
