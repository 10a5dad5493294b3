// A library built from the product's objects, loaded from a folder of its
// own: shows where the binding looks for log.dll from inside a DLL.
#include "logging/log_dll.h"
#include "logging/log_record.h"

#define PROBE_EXPORT extern "C" __declspec(dllexport)

PROBE_EXPORT HMODULE ProbeAcquire() noexcept { return logging::acquire_log_dll()->module.get(); }
PROBE_EXPORT void ProbeRelease() noexcept { logging::release_log_dll(); }
PROBE_EXPORT void ProbeWrite(const wchar_t* text) noexcept { ZQ_LOG(16, L"Probe::write", L"%s", text); }
