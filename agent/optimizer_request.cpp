/*
 * Decodes a payload stream into an optimizer request.
 */
#include "agent/optimizer_request.h"

#include "agent/memory_stream.h"

namespace agent {

optimizer_request read_request(MemoryStream& stream) {
    optimizer_request request;
    // Wire place 0 is row 6, so user_name is read first.
    for (const std::size_t row : request_wire_order) request.*request_texts[row].member = stream.ReadWideString();
    request.timestamp = stream.ReadInt64();
    return request;
}

}  // namespace agent
