// msgbus.dll for the plug-in tests: answers ZqGetInterface with whatever
// imsgbus the test installed, so that msgbus::get_bus finds the test's fake
// bus in the executable's folder.

#include <windows.h>

#include "agent/component.h"
#include "tests/support/contract.h"

namespace {
void* installed = nullptr;
}

extern "C" __declspec(dllexport) void* ZqGetInterface(InterfaceId id) { return id == contract::id::imsgbus ? installed : nullptr; }
extern "C" __declspec(dllexport) void FakeMsgbusInstall(void* messaging) { installed = messaging; }
