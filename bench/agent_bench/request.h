#pragma once
// Optimizer requests as the auxiliary service writes them (the fields of
// tests/support/request_wire.h), with the benchmark's typical values.

#include <cstdint>
#include <string>
#include <vector>

#include "msgbus_test_api.h"
#include "tests/support/request_bytes.h"

namespace bench {

struct request : request_bytes::request {
    request() { timestamp = 1700000000; }

    // The i-th text in the payload's order.
    const std::wstring* strings(std::size_t i) const {
        const std::wstring* found = nullptr;
        std::size_t at = 0;
        for_each_text([&](const std::wstring& text) {
            if (at++ == i) found = &text;
        });
        return found;
    }

    std::vector<unsigned char> bytes() const { return request_bytes::encode(*this); }
};

// A request of exactly total_bytes, its bulk in params.b64 as in real ones.
inline request request_of_size(const std::wstring& user_name, std::size_t total_bytes) {
    request r;
    r.user_name = user_name;
    r.type = L"1";
    r.sevents = L"startup";
    r.cevents = L"";
    r.source = L"tray";
    r.name = L"optimizer";
    r.id = L"{8d4f1c2a-6b3e-4e8a-9f10-2c7d5b6a1e93}";
    // Everything but params.b64, the last text, which fills the rest.
    std::size_t used = request::text_count * 4 + (contract::request::field_count - request::text_count) * 8;
    for (std::size_t i = 0; i + 1 < request::text_count; ++i) used += 2 * r.strings(i)->size();
    const std::size_t units = total_bytes > used ? (total_bytes - used) / 2 : 0;
    static const wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    r.params_b64.resize(units);
    for (std::size_t i = 0; i < units; ++i) r.params_b64[i] = alphabet[i % 64];
    return r;
}

inline constexpr const char* action_channel = "cl.zqauxsrv.actions";

// The optimizer's start request with this payload, as the stand-in bus
// posts it on the action channel; the payload must outlive it.
inline MsgbusTestAction start_action(const std::vector<unsigned char>& payload) {
    MsgbusTestAction action{};
    action.channel = action_channel;
    action.module = "tuneup";
    action.method = "start";
    action.data = payload.data();
    action.data_length = static_cast<std::int64_t>(payload.size());
    action.has_data = true;
    return action;
}

}  // namespace bench
