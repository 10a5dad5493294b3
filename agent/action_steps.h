#pragma once
// The steps of the action channel's handler, in the order it takes them:
// pick the start request, check and copy its payload, decode it (see
// read_request), match its user, launch, reply. Each writes its own records
// under the handler's name.

#include <cstdint>
#include <string>

class MemoryStream;
namespace msgbus {
struct imessage;
class channel;
}  // namespace msgbus

namespace agent {

// Whether the message is the optimizer's start request: module "tuneup",
// method "start", both exact text properties.
bool is_start_request(msgbus::imessage* message);

// Copies the "data" property into the stream: 0, else the status to reply
// with (87 when it is missing, negative, without bytes or longer than any
// request can be; 31 when the copy fails). Nothing is copied on a refusal.
[[nodiscard]] std::int32_t attach_payload(msgbus::imessage* message, MemoryStream& stream) noexcept;

// Whether the request is for the user this library runs as: the same UTF-16
// units, case-sensitive. A mismatch is recorded with the request's name
// bounded and escaped.
bool is_own_user(const std::wstring& own_name, const std::wstring& user_name) noexcept;

// Answers the message on the channel's bus with the status as "data". No
// reply, and no record, when the bus cannot make a message.
void send_reply(msgbus::channel& channel, msgbus::imessage* message, std::int32_t status) noexcept;

}  // namespace agent
