#include "agent/optimizer_request.h"

#include "agent/memory_stream.h"

namespace agent {

optimizer_request read_request(MemoryStream& stream) {
    optimizer_request request;
    for (const wire_field& field : request_wire_order) {
        if (field.is_text)
            request.*request_texts[field.row].member = stream.ReadWideString();
        else
            request.*request_numbers[field.row].member = stream.ReadInt64();
    }
    return request;
}

}  // namespace agent
