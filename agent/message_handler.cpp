// The handler of the action channel: a "tuneup"/"start" request names a
// user and carries the wizard's options; when the user is the one this
// library runs as, the wizard is started and the outcome is the reply.

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "agent/command_line.h"
#include "agent/memory_stream.h"
#include "agent/plugin.h"
#include "agent/user_name.h"
#include "logging/log_record.h"
#include "logging/logger_stream.h"

namespace {

constexpr const wchar_t* function_name = L"TandrelAgentPlugin::message_callback";
// ERROR_USER_PROFILE_LOAD, which MinGW's headers lack.
constexpr std::int32_t status_user_unknown = 500;

// The text of a text property, or null when it is absent.
const char* text_property(msgbus::imessage* message, const char* name) {
    if (!message->has_property(name, msgbus::property_text)) return nullptr;
    return message->get_string(name);
}

bool text_is(const char* text, const char* expected) { return text && std::strcmp(text, expected) == 0; }

// The request's own text is bounded and escaped before it reaches a record.
void log_other_user(const std::wstring& own_name, const std::wstring& user_name) noexcept {
    try {
        ZQ_LOG(logging::level_info, function_name, L"User names not matching: actual = %s, request = %s",
               own_name.c_str(), agent::text_for_log(user_name).c_str());
    } catch (const std::bad_alloc&) {
        ZQ_LOG(logging::level_info, function_name, L"User names not matching: actual = %s, request = ... (%d units)",
               own_name.c_str(), static_cast<int>(user_name.size()));
    }
}

}  // namespace

void TandrelAgentPlugin::message_callback(msgbus::imessage* message) {
    if (!message) return;
    if (!text_is(text_property(message, "module"), "tuneup")) return;
    const char* method = text_property(message, "method");
    if (!text_is(method, "start")) return;
    ZQ_LOG(logging::level_info, function_name, L"Received message: %S", method);

    std::int32_t status = ERROR_SUCCESS;
    MemoryStream stream;
    std::wstring own_name;
    if (!message->has_property("data", msgbus::property_bytes)) {
        ZQ_LOG(logging::level_error, function_name, L"Message property not found: data");
        status = ERROR_INVALID_PARAMETER;
    } else {
        std::int64_t reported = 0;
        const void* bytes = message->get_bytes("data", &reported);
        const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(reported & 0xffffffffu));
        if (length < 0) {
            // Never copied: answered like a missing payload.
            ZQ_LOG(logging::level_error, function_name, L"Message property data has a negative length: %d",
                   static_cast<int>(length));
            status = ERROR_INVALID_PARAMETER;
        } else if (length > 0 && !bytes) {
            ZQ_LOG(logging::level_error, function_name, L"Message property data has no bytes for length %d",
                   static_cast<int>(length));
            status = ERROR_INVALID_PARAMETER;
        } else if (length > agent::max_request_bytes) {
            ZQ_LOG(logging::level_error, function_name, L"Message property data too long: %d bytes, at most %d",
                   static_cast<int>(length), static_cast<int>(agent::max_request_bytes));
            status = ERROR_INVALID_PARAMETER;
        } else if (!stream.Attach(bytes, length)) {
            ZQ_LOG(logging::level_error, function_name, L"MemoryStream::Attach failed");
            status = ERROR_GEN_FAILURE;
        } else {
            // Whatever runs out of memory from here on is answered, not swallowed.
            try {
                if (!UserNameUtils::GetUserNameForTL(own_name)) {
                    ZQ_LOG(logging::level_error, function_name, L"UserNameUtils::GetUserNameForTL failed");
                    status = status_user_unknown;
                } else {
                    const std::wstring user_name = stream.ReadWideString();
                    const std::wstring type = stream.ReadWideString();
                    const std::wstring sevents = stream.ReadWideString();
                    const std::wstring cevents = stream.ReadWideString();
                    const std::wstring source = stream.ReadWideString();
                    const std::wstring name = stream.ReadWideString();
                    const std::wstring id = stream.ReadWideString();
                    const std::wstring params_b64 = stream.ReadWideString();
                    const std::int64_t timestamp = stream.ReadInt64();
                    if (own_name != user_name) {
                        log_other_user(own_name, user_name);
                        return;
                    }
                    status = StartTandrelOptimizer(type.c_str(), sevents.c_str(), cevents.c_str(), source.c_str(),
                                                   name.c_str(), id.c_str(), params_b64.c_str(), timestamp,
                                                   user_name.c_str());
                    if (status != ERROR_SUCCESS)
                        ZQ_LOG(logging::level_error, function_name,
                               L"TandrelAgentPlugin::StartTandrelOptimizer failed with error code %d", status);
                }
            } catch (const std::bad_alloc&) {
                ZQ_LOG(logging::level_error, function_name, L"Out of memory while handling the request");
                status = ERROR_OUTOFMEMORY;
            }
        }
    }

    msgbus::bus* reply_bus = channel.owner_bus();
    msgbus::ibus_core* core = reply_bus ? reply_bus->core() : nullptr;
    msgbus::imessage* reply = core ? core->create_message(0) : nullptr;
    if (!reply) return;
    reply->set_int64("data", static_cast<std::int64_t>(status));
    reply->prepare_reply();
    const std::int32_t sent = message->reply(reply);
    try {
        logging::logger_stream record{logging::level_info, function_name};
        record << L"set reply with value " << status << L" returned with status code " << sent;
    } catch (...) {
        // A record never keeps the reply from being released.
    }
    reply->release();
}
