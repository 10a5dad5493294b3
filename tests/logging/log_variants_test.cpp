// The same writes against each kind of log.dll that can lie beside this
// program: none, one without LogWrite, one without LogIsEnabled. The
// program is built once per kind, each in a folder of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdarg>
#include <optional>
#include <string>

#include "log_test_support.h"
#include "logging/log_dll.h"
#include "logging/log_record.h"
#include "logging/logger_stream.h"
#include "logging/trace_scope.h"

namespace {

using logging::CLogDLL;

// What the log.dll beside this build can do; the test computes its expectations from these flags.
// With has_log_dll false the other two must be false as well, because the checks on LogWrite and
// LogIsEnabled read them without asking first whether there is a library.
struct variant {
    bool has_log_dll;
    bool has_write;
    bool has_is_enabled;
};

#if defined(ZQ_VARIANT_NO_LOG_DLL)
constexpr variant beside{false, false, false};
#elif defined(ZQ_VARIANT_NO_WRITE)
constexpr variant beside{true, false, true};
#elif defined(ZQ_VARIANT_NO_IS_ENABLED)
constexpr variant beside{true, true, false};
#else
#error "which log.dll lies beside this program?"
#endif

// LogWrite takes a va_list, which only a variadic function can build from loose arguments. Calling
// the entry directly also gives the test its return value.
std::int32_t call_log_write(CLogDLL* binding, const wchar_t* format, ...) {
    const std::int32_t level = 16;
    va_list arguments;
    va_start(arguments, format);
    const std::int32_t result = binding->LogWrite(0, &level, nullptr, L"Variant::direct", format, arguments);
    va_end(arguments);
    return result;
}

TEST(LogVariant, WritesReachLogDllOnlyThroughTheEntriesItHas) {
    // A reference still held here would keep the count above zero after the inner scope, and the
    // closing checks would fail.
    ASSERT_EQ(logging::log_dll_references.load(), 0);
    const bool file_beside =
        ::GetFileAttributesW((logtest::exe_folder() + L"log.dll").c_str()) != INVALID_FILE_ATTRIBUTES;
    ASSERT_EQ(file_beside, beside.has_log_dll);
    logtest::clear_sink_events();

    {
        logging::log_reference holder{logging::log_reference::take_now};
        CLogDLL* binding = holder.binding();
        EXPECT_EQ(binding->module.get() != nullptr, beside.has_log_dll);
        EXPECT_EQ(binding->LogWrite == &CLogDLL::fallback_log_write, !beside.has_write);
        EXPECT_EQ(binding->LogIsEnabled != nullptr, beside.has_is_enabled);
        if (!beside.has_write) {
            // Only the fallback is called this way; a real LogWrite would add a record and upset
            // the count of three below.
            EXPECT_EQ(call_log_write(binding, L"%d", 1), static_cast<std::int32_t>(0x80004002u));
        }
        if (!beside.has_log_dll) {
            EXPECT_EQ(binding->LogRemoveModule, nullptr);
        }

        ZQ_LOG(16, L"Variant::record", L"%s %d", L"value", 5);
        { logging::trace_scope scope(L"Variant::scope"); }
        {
            logging::logger_stream stream(16, L"Variant::stream");
            stream << L"streamed";
            // Without LogIsEnabled the stream counts as disabled and its text is dropped, so the
            // build that can write still gets no record from it.
            EXPECT_EQ(stream.enabled, beside.has_log_dll && beside.has_is_enabled);
        }

        if (beside.has_log_dll) {
            // The binding's own load: read it while the binding keeps it.
            logtest::standin_log log;
            ASSERT_TRUE(log.loaded());
            EXPECT_EQ(log.module(), binding->module.get());
            const auto records = log.records();
            if (!beside.has_write) {
                EXPECT_EQ(records.size(), 0u);
            } else {
                // Printf-style and scope records, no stream.
                ASSERT_EQ(records.size(), 3u);
                // Record 0 comes from ZQ_LOG, 1 from entering the scope and 2 from leaving it.
                EXPECT_STREQ(records[0].text, L"value 5");
                EXPECT_STREQ(records[1].text, L"-> Variant::scope()");
                EXPECT_STREQ(records[2].function, L"Variant::scope");
                EXPECT_EQ(records[2].depth_step, 0xFFFF);
            }
        }
    }

    // The holder and the test's own module handle have both gone with their scopes, so nothing
    // keeps log.dll loaded.
    EXPECT_EQ(logging::log_dll_references.load(), 0);
    EXPECT_EQ(::GetModuleHandleW(L"log.dll"), nullptr);
    // LogInit and the unbinding calls run whatever entries are missing.
    EXPECT_EQ(logtest::sink_events(),
              beside.has_log_dll ? "attach;init;deinit;uninit;remove:logging::CLogDLL::~CLogDLL;detach;" : "");
}

}  // namespace
