// Compiles this project's interface headers and reports where each
// operation sits in its table. Built twice: by g++ in the main build and by
// clang in Microsoft's ABI in the peers' build, where the headers' _MSC_VER
// branch (real virtual destructors) is what gets compiled. Each build checks
// the positions against the contract and prints them, one line per slot,
// for compare_slots.sh to set side by side.
//
// Every operation of a probe records its own name; the walk calls each
// slot of the table in turn, object first, with zeroed arguments, which no
// probe operation reads. A destructor slot is called with flags 0, so no
// storage is freed.

#include "agent/component.h"
#include "bus/bus_interfaces.h"
#include "bus/product_info_interface.h"
#include "userhost/framework_interfaces.h"
#include "userhost/host_interfaces.h"

#include "tests/support/contract.h"

#include <stddef.h>

#if defined(_MSC_VER)
#include "runtime/msabi_runtime.h"
// Both printers must understand the same formats, since the lines of the two builds are compared;
// the code below keeps to %s, %u and %d.
#define say msabi::print
static const char build_name[] = "clang, Microsoft ABI";
#else
#include <cstdio>
#define say std::printf
static const char build_name[] = "g++, MinGW-w64";
#endif

namespace {

// The name left by the last probe operation called. The walk clears it before each call and reads
// it after.
const char* hit = nullptr;

// A value-initialised result for whatever type an operation returns: null, 0 or false. The void
// specialisation lets the same return statement compile in operations that return nothing.
template <class T>
T zero() {
    return T();
}
template <>
void zero<void>() {}

// The override makes a signature that differs from the header's a compile error. An operation's
// place in the table comes from the header, not from the order of these lines. The parameters
// arrive in their own parentheses, so their commas do not split the macro's arguments.
#define SLOT(ret, name, params)       \
    ret name params override {        \
        hit = #name;                  \
        return zero<ret>();           \
    }
// The number is pasted on before SLOT makes the name a string, so RESERVED(3) records reserved3.
#define RESERVED(n) SLOT(void, reserved##n, ())
#if defined(_MSC_VER)
// In Microsoft's ABI a virtual destructor takes one slot, holding a function that takes flags and
// runs this body.
#define DESTRUCTOR(Class) \
    ~Class() { hit = "destructor"; }
#else
// A virtual destructor under g++ would take two slots and shift all that follow, so here the
// headers declare the single slot as an ordinary method. It returns the object, as the Microsoft
// function does.
#define DESTRUCTOR(Class)                                              \
    void* scalar_deleting_destructor(unsigned int) noexcept override { \
        hit = "destructor";                                            \
        return this;                                                   \
    }
#endif

struct ProbeBase final : IZqBaseInterface {
    SLOT(void*, GetInterface, (InterfaceId))
};
struct ProbeServPlugin final : IServPlugin {
    SLOT(void*, GetInterface, (InterfaceId))
    SLOT(std::int32_t, Init, (IPlgHostContext*))
    SLOT(void, UnInit, ())
    SLOT(std::int32_t, Start, ())
    SLOT(void, Stop, ())
};
struct ProbeUserProcess final : IUserProcessImplementation {
    SLOT(void*, GetInterface, (InterfaceId))
    DESTRUCTOR(ProbeUserProcess)
    SLOT(std::int32_t, OnStarting, ())
    SLOT(void, OnStopping, ())
    SLOT(void, OnCrash, ())
    SLOT(void, OnEndSession, ())
};
struct ProbeStopEvent final : IUserProcessStopEvent {
    DESTRUCTOR(ProbeStopEvent)
    SLOT(InterfaceId*, GetStopEventId, (InterfaceId*))
    SLOT(bool, IsStopEventEnabled, ())
};
// Eleven reserved slots, 0 to 10, come first, so LoadConfiguration belongs at 11.
struct ProbeLoader final : fwk::ILoader {
    RESERVED(0) RESERVED(1) RESERVED(2) RESERVED(3) RESERVED(4) RESERVED(5) RESERVED(6) RESERVED(7) RESERVED(8)
    RESERVED(9) RESERVED(10)
    SLOT(std::int32_t, LoadConfiguration, (const wchar_t*))
    SLOT(std::int32_t, StartLoaded, ())
    SLOT(void, StopLoaded, ())
};
struct ProbeMode final : fwk::IModeInterface {
    RESERVED(0)
    SLOT(std::int32_t, InitMode, (std::int32_t))
    SLOT(void, UnInitMode, ())
};
struct ProbePluginManager final : fwk::IPluginManager {
    RESERVED(0)
    SLOT(void, FreePlugin, (const wchar_t*))
};
struct ProbeMainObject final : fwk::IMainObject {
    RESERVED(0)
    SLOT(fwk::IPluginManager*, GetPluginManager, ())
    SLOT(fwk::ILoader*, GetLoader, ())
    SLOT(fwk::IModeInterface*, GetModeInterface, ())
};
struct ProbeComponentManager final : IPlgComponentManager {
    SLOT(std::int32_t, GetPlugin, (const wchar_t*, InterfaceId, void**))
    SLOT(std::int32_t, FreePlugin, (const wchar_t*))
};
struct ProbeHostContext final : IPlgHostContext {
    RESERVED(0)
    SLOT(IPlgComponentManager*, GetComponentManager, ())
};
struct ProbeElevatedRun final : ISafeElevatedRunClient {
    SLOT(std::int32_t, Run, (const wchar_t*, const wchar_t*, std::int32_t))
};
struct ProbeProductInfo final : IProductInfo {
    SLOT(void*, GetInterface, (InterfaceId))
    RESERVED(1) RESERVED(2) RESERVED(3) RESERVED(4) RESERVED(5)
    SLOT(const wchar_t*, GetValue, (std::int32_t, const wchar_t*))
};
// The reserved numbers count on through the named operations, so the list reads as the table
// itself: set_int64 is 9, get_string 10, get_bytes 14, and release ends it at 22. A new operation
// should replace the reserved entry with its number.
struct ProbeMessage final : msgbus::imessage {
    RESERVED(0) RESERVED(1) RESERVED(2) RESERVED(3) RESERVED(4) RESERVED(5) RESERVED(6) RESERVED(7) RESERVED(8)
    SLOT(void, set_int64, (const char*, std::int64_t))
    SLOT(const char*, get_string, (const char*))
    RESERVED(11) RESERVED(12) RESERVED(13)
    SLOT(const void*, get_bytes, (const char*, std::int64_t*))
    RESERVED(15)
    SLOT(bool, has_property, (const char*, std::int32_t))
    RESERVED(17)
    SLOT(std::int32_t, reply, (msgbus::imessage*))
    SLOT(void, prepare_reply, ())
    RESERVED(20) RESERVED(21)
    SLOT(void, release, ())
};
struct ProbeSubscriber final : msgbus::isubscriber {
    RESERVED(0) RESERVED(1) RESERVED(2)
    SLOT(msgbus::ichannel*, owner_channel, ())
    SLOT(std::int32_t, set_callback, (msgbus::message_callback_fn, void*, std::int32_t))
};
struct ProbeChannel final : msgbus::ichannel {
    RESERVED(0) RESERVED(1) RESERVED(2) RESERVED(3) RESERVED(4)
    SLOT(msgbus::isubscriber*, subscribe, ())
    SLOT(void, unsubscribe, (msgbus::isubscriber*))
};
struct ProbeCore final : msgbus::ibus_core {
    RESERVED(0)
    SLOT(msgbus::imessage*, create_message, (std::int32_t))
    RESERVED(2) RESERVED(3)
    SLOT(msgbus::ichannel*, find_channel, (const char*))
};
struct ProbeBus final : msgbus::bus {
    SLOT(void*, GetInterface, (InterfaceId))
    SLOT(msgbus::ibus_core*, core, ())
};
struct ProbeImsgbus final : msgbus::imsgbus {
    SLOT(void*, GetInterface, (InterfaceId))
    SLOT(void*, register_client, (const char*, msgbus::ibus_config*))
    SLOT(void, unregister_client, (const char*))
    SLOT(IZqBaseInterface*, get_bus_object, (std::int32_t))
};
struct ProbeBusConfig final : msgbus::ibus_config3 {
    SLOT(void*, GetInterface, (InterfaceId))
    SLOT(bool, get_first_flag, ())
    SLOT(bool, next_channel, (std::uint64_t*, const char**))
    SLOT(bool, next_plain_channel, (std::uint64_t*, const char**, const char**, std::int32_t*, msgbus::qualifier_value*))
    SLOT(bool, next_served_channel, (std::uint64_t*, const char**, const char**, std::int32_t*,
                                     msgbus::qualifier_value*, const char**, const char**))
    SLOT(bool, next_product_value, (std::uint64_t*, const wchar_t**))
    SLOT(bool, get_second_flag, ())
};

// Counts one check for each slot walked and one for the struct layouts; any failure turns the exit
// code to 1.
int passed = 0;
int failed = 0;

// Null matches only null, so a slot that recorded nothing fails against a name. Otherwise the loop
// stops at the first difference or at the end of a: Init against InitMode stops at the end of
// Init, where the other has M, and they differ.
bool same(const char* a, const char* b) {
    if (!a || !b) return a == b;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Calls the first count slots and compares each recorded name with the contract's. The count comes
// from the contract, so the table must have at least that many slots.
void walk(const char* name, void* object, const char* const* expected, size_t count) {
    using any_slot = void* (*)(void*, void*, void*, void*);
    // Both ABIs keep the table pointer at the start of such an object. It is read once, before the
    // loop, because a real destructor slot ends the object's life and may change that pointer
    // while later slots are still to be called.
    void** table = *static_cast<void***>(object);
    for (size_t slot = 0; slot < count; ++slot) {
        // Without this, a slot that records nothing would pass for the one before it.
        hit = nullptr;
        // All slots are called through one type with the object and three nulls, though
        // next_served_channel alone takes seven arguments. This works where the caller owns the
        // argument space, as on 64-bit Windows, and only while the probes read no argument.
        reinterpret_cast<any_slot>(table[slot])(object, nullptr, nullptr, nullptr);
        const bool ok = same(hit, expected[slot]);
        ok ? ++passed : ++failed;
        say("slot %s %u %s%s\n", name, static_cast<unsigned>(slot), hit ? hit : "(nothing)",
            ok ? "" : " FAILED: expected here by the contract");
    }
}

// The probes are never deleted: a walk has run their destructor already.
// The positions each build must match are the contract's, from 0.
#define WALK(Interface, Probe, table) \
    walk(#Interface, static_cast<Interface*>(new Probe), contract::slots::table, contract::count(contract::slots::table))

// Walks each interface through its own probe, then checks the layouts, and returns the exit code
// for both entry points. A new interface needs a probe, a table in the contract and a line here.
int run() {
    say("probe built by %s\n", build_name);
    WALK(IZqBaseInterface, ProbeBase, base);
    WALK(IServPlugin, ProbeServPlugin, plugin);
    WALK(IUserProcessImplementation, ProbeUserProcess, user_process);
    WALK(IUserProcessStopEvent, ProbeStopEvent, stop_event);
    WALK(fwk::ILoader, ProbeLoader, loader);
    WALK(fwk::IModeInterface, ProbeMode, mode);
    WALK(fwk::IPluginManager, ProbePluginManager, plugin_manager);
    WALK(fwk::IMainObject, ProbeMainObject, main_object);
    WALK(IPlgComponentManager, ProbeComponentManager, component_manager);
    WALK(IPlgHostContext, ProbeHostContext, host_context);
    WALK(ISafeElevatedRunClient, ProbeElevatedRun, elevated_run);
    WALK(IProductInfo, ProbeProductInfo, product_info);
    WALK(msgbus::imessage, ProbeMessage, message);
    WALK(msgbus::isubscriber, ProbeSubscriber, subscriber);
    WALK(msgbus::ichannel, ProbeChannel, channel);
    WALK(msgbus::ibus_core, ProbeCore, core);
    WALK(msgbus::bus, ProbeBus, bus);
    WALK(msgbus::imsgbus, ProbeImsgbus, imsgbus);
    WALK(msgbus::ibus_config3, ProbeBusConfig, bus_config);
    // The fixed-layout structs the tables pass.
    const bool sizes = sizeof(InterfaceId) == 16 && offsetof(InterfaceId, second) == 8 &&
                       sizeof(msgbus::qualifier_value) == 16 && offsetof(msgbus::qualifier_value, payload) == 8;
    // A shifted member would break calls even with every slot in place, so size and offset are
    // both checked: 16 bytes, with the second part at 8.
    sizes ? ++passed : ++failed;
    // sizeof and offsetof give size_t, which can be wider than the %u in the format expects, hence
    // the casts.
    say("layout InterfaceId %u/%u qualifier_value %u/%u%s\n", static_cast<unsigned>(sizeof(InterfaceId)),
        static_cast<unsigned>(offsetof(InterfaceId, second)), static_cast<unsigned>(sizeof(msgbus::qualifier_value)),
        static_cast<unsigned>(offsetof(msgbus::qualifier_value, payload)), sizes ? "" : " FAILED");
    say("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}

}  // namespace

#if defined(_MSC_VER)
int zq_main(int, wchar_t**) { return run(); }
#else
int main() { return run(); }
#endif
