// The handler of the action channel: a "tuneup"/"start" request names a
// user and carries the wizard's options; when the user is the one this
// library runs as, the wizard is started and the outcome is the reply.

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "agent/action_steps.h"
#include "agent/command_line.h"
#include "agent/memory_stream.h"
#include "agent/optimizer_request.h"
#include "agent/plugin.h"
#include "agent/user_name.h"
#include "bus/bus_interfaces.h"
#include "bus/channel.h"
#include "logging/log_record.h"
#include "logging/logger_stream.h"

namespace {

constexpr const wchar_t* function_name = L"TandrelAgentPlugin::message_callback";
// ERROR_USER_PROFILE_LOAD, which MinGW's headers lack.
constexpr std::int32_t status_user_unknown = 500;

// The text of a text property, or null when it is absent.
const char* text_property(msgbus::imessage* message, const char* name) {
    // A property of another type counts as absent, so get_string is asked only for text.
    if (!message->has_property(name, msgbus::property_text)) return nullptr;
    return message->get_string(name);
}

bool text_is(const char* text, const char* expected) { return text && std::strcmp(text, expected) == 0; }

// The request's own text is bounded and escaped before it reaches a record.
void log_other_user(const std::wstring& own_name, const std::wstring& user_name) noexcept {
    // The escaped copy needs memory, and an exception leaving this noexcept function would end the
    // process. The fallback record gives only the length, which needs no copy of the request's
    // text.
    try {
        ZQ_LOG(logging::level_info, function_name, L"User names not matching: actual = %s, request = %s",
               own_name.c_str(), agent::text_for_log(user_name).c_str());
    } catch (const std::bad_alloc&) {
        ZQ_LOG(logging::level_info, function_name, L"User names not matching: actual = %s, request = ... (%d units)",
               own_name.c_str(), static_cast<int>(user_name.size()));
    }
}

}  // namespace

namespace agent {

bool is_start_request(msgbus::imessage* message) {
    // A null message is simply no start request. The later steps use the message without testing
    // it again, so this check has to come first.
    return message && text_is(text_property(message, "module"), "tuneup") &&
           text_is(text_property(message, "method"), "start");
}

std::int32_t attach_payload(msgbus::imessage* message, MemoryStream& stream) noexcept {
    if (!message->has_property("data", msgbus::property_bytes)) {
        ZQ_LOG(logging::level_error, function_name, L"Message property not found: data");
        return ERROR_INVALID_PARAMETER;
    }
    std::int64_t reported = 0;
    const void* bytes = message->get_bytes("data", &reported);
    // Only the low 32 bits of the reported length count, read as signed: 0xffffffff becomes -1 and
    // is refused below, and 0x100000010 becomes 16.
    const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(reported & 0xffffffffu));
    if (length < 0) {
        // Never copied: answered like a missing payload.
        ZQ_LOG(logging::level_error, function_name, L"Message property data has a negative length: %d",
               static_cast<int>(length));
        return ERROR_INVALID_PARAMETER;
    }
    // A length of 0 passes even without bytes; Attach then leaves an empty stream and succeeds.
    if (length > 0 && !bytes) {
        ZQ_LOG(logging::level_error, function_name, L"Message property data has no bytes for length %d",
               static_cast<int>(length));
        return ERROR_INVALID_PARAMETER;
    }
    // Tested before Attach, so that an oversized payload costs neither an allocation nor a copy.
    if (length > max_request_bytes) {
        ZQ_LOG(logging::level_error, function_name, L"Message property data too long: %d bytes, at most %d",
               static_cast<int>(length), static_cast<int>(max_request_bytes));
        return ERROR_INVALID_PARAMETER;
    }
    // After the checks above, only a heap block that cannot be had makes this fail, so a payload
    // that fits the inline buffer always gets through.
    if (!stream.Attach(bytes, length)) {
        ZQ_LOG(logging::level_error, function_name, L"MemoryStream::Attach failed");
        return ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
}

bool is_own_user(const std::wstring& own_name, const std::wstring& user_name) noexcept {
    // A match writes no record; only a mismatch is logged.
    if (own_name == user_name) return true;
    log_other_user(own_name, user_name);
    return false;
}

void send_reply(msgbus::channel& channel, msgbus::imessage* message, std::int32_t status) noexcept {
    msgbus::bus* reply_bus = channel.owner_bus();
    // The bus, its core and the new message may each be null, and each is tested before it is
    // used.
    msgbus::ibus_core* core = reply_bus ? reply_bus->core() : nullptr;
    msgbus::imessage* reply = core ? core->create_message(0) : nullptr;
    if (!reply) return;
    reply->set_int64("data", static_cast<std::int64_t>(status));
    reply->prepare_reply();
    // The outcome of sending is only recorded. There is no second attempt, and the reply is
    // released whatever the outcome.
    const std::int32_t sent = message->reply(reply);
    try {
        logging::logger_stream record{logging::level_info, function_name};
        record << L"set reply with value " << status << L" returned with status code " << sent;
    } catch (...) {
        // A record never keeps the reply from being released.
    }
    // Gives back the message that create_message returned; every path after its creation must
    // reach this line.
    reply->release();
}

}  // namespace agent

void TandrelAgentPlugin::message_callback(msgbus::imessage* message) {
    if (!agent::is_start_request(message)) return;
    ZQ_LOG(logging::level_info, function_name, L"Received message: %S", "start");

    MemoryStream stream;
    std::int32_t status = agent::attach_payload(message, stream);
    if (status == ERROR_SUCCESS) {
        // Whatever runs out of memory from here on is answered, not swallowed.
        try {
            std::wstring own_name;
            if (!UserNameUtils::GetUserNameForTL(own_name)) {
                ZQ_LOG(logging::level_error, function_name, L"UserNameUtils::GetUserNameForTL failed");
                status = status_user_unknown;
            } else {
                const agent::optimizer_request request = agent::read_request(stream);
                if (!agent::is_own_user(own_name, request.user_name)) return;
                status = StartTandrelOptimizer(request);
                if (status != ERROR_SUCCESS)
                    ZQ_LOG(logging::level_error, function_name,
                           L"TandrelAgentPlugin::StartTandrelOptimizer failed with error code %d", status);
            }
        } catch (const std::bad_alloc&) {
            ZQ_LOG(logging::level_error, function_name, L"Out of memory while handling the request");
            status = ERROR_OUTOFMEMORY;
        } catch (const std::exception& error) {
            // From a peer's code inside the launch, for example: a failed
            // start, answered as one.
            ZQ_LOG(logging::level_error, function_name, L"Exception while handling the request: %S", error.what());
            status = ERROR_GEN_FAILURE;
        } catch (...) {
            ZQ_LOG(logging::level_error, function_name, L"Exception while handling the request: %S", "unknown");
            status = ERROR_GEN_FAILURE;
        }
    }
    agent::send_reply(channel, message, status);
}
