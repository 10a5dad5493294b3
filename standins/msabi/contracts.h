/*
 * Declares abstract interfaces and plain structs whose memory layout is the contract; apart from
 * the Id comparisons there is no code to run. Many interfaces derive from IZqBaseInterface and are
 * reached from one another by an Id, while others are handed out by getters. A host context leads
 * to a component manager, and the main object to the plug-in manager, loader and mode interface.
 * On the bus side, bus gives an ibus_core, which creates messages and finds channels, and a
 * channel gives subscribers that take a callback. The order of virtual functions fixes their table
 * positions, so members must not be moved, inserted or removed.
 */
#pragma once
// The suite's tables as its Microsoft-built libraries declare them: ordinary
// C++ with real virtual destructors, structs returned by value and bool
// results, written from the contracts and independently of the agent's
// headers. Compiled by clang in Microsoft's ABI, these tables are laid out
// by a compiler that implements that ABI rather than by our reading of it.

#include <stdint.h>

#include "../../tests/support/contract.h"

namespace suite {

// At 16 bytes it does not fit a register. On x64 the Microsoft convention passes it by value as a
// pointer to a copy made by the caller.
struct Id {
    uint64_t first;
    uint64_t second;
};
inline bool operator==(const Id& a, const Id& b) { return a.first == b.first && a.second == b.second; }
// Defined through ==, so the two cannot disagree.
inline bool operator!=(const Id& a, const Id& b) { return !(a == b); }

// The values from the tests' one table of the contract.
constexpr Id base_id = contract::id::IZqBaseInterface;
constexpr Id plugin_id = contract::id::IServPlugin;
constexpr Id user_process_id = contract::id::IUserProcessImplementation;
constexpr Id stop_event_interface_id = contract::id::IUserProcessStopEvent;
constexpr Id stop_event_value = contract::id::StopEventId;
constexpr Id elevated_run_id = contract::id::ISafeElevatedRunClient;
constexpr Id main_object_id = contract::id::FrameworkMainObject;
constexpr Id product_info_id = contract::id::IProductInfo;
constexpr Id imsgbus_id = contract::id::imsgbus;
constexpr Id bus_id = contract::id::msgbus_bus;
constexpr Id config_ids[3] = {contract::id::ibus_config, contract::id::ibus_config2, contract::id::ibus_config3};

// The destructor is protected and not virtual, so it adds no table entry and nobody can delete
// through this type. GetInterface is at 0 and a derived interface starts at 1.
struct IZqBaseInterface {
    virtual void* GetInterface(Id id) = 0;

protected:
    ~IZqBaseInterface() = default;
};

struct IPlgHostContext;

// With GetInterface inherited at 0, Init is at 1, UnInit at 2, Start at 3 and Stop at 4.
struct IServPlugin : IZqBaseInterface {
    virtual int32_t Init(IPlgHostContext* context) = 0;
    virtual void UnInit() = 0;
    virtual int32_t Start() = 0;
    virtual void Stop() = 0;

protected:
    ~IServPlugin() = default;
};

// The host's side.
struct IUserProcessImplementation : IZqBaseInterface {
    // The base has no virtual destructor, so this one is a new entry after GetInterface, at 1, and
    // OnStarting follows at 2. Microsoft's ABI gives a virtual destructor one entry where the
    // Itanium ABI, used by GCC on MinGW, gives it two; a table written by hand must allow for
    // that.
    virtual ~IUserProcessImplementation() = default;
    virtual int32_t OnStarting() = 0;
    virtual void OnStopping() = 0;
    virtual void OnCrash() = 0;
    virtual void OnEndSession() = 0;
};

// Has no IZqBaseInterface part, so the destructor is at 0 and no other interface can be asked for
// through it.
struct IUserProcessStopEvent {
    virtual ~IUserProcessStopEvent() = default;
    // The 16-byte result is written through a hidden pointer supplied by the caller. For a member
    // function that pointer comes after this, so a hand-written C equivalent needs the arguments
    // in that order.
    virtual Id GetStopEventId() = 0;
    // A bool result fills only the low byte of the return register; the remaining bits are
    // undefined, so a caller must not test the register as a whole integer.
    virtual bool IsStopEventEnabled() = 0;
};

// The framework's side.
struct IPluginManager : IZqBaseInterface {
    virtual void FreePlugin(const wchar_t* name) = 0;

protected:
    ~IPluginManager() = default;
};

// Without a base interface, counting starts with GetState at 0. The ten entries after it, up to
// Reset, must stay even if a caller needs only the last three, since they put LoadConfiguration at
// 11.
struct ILoader {
    virtual int32_t GetState() = 0;
    virtual int32_t GetPluginCount() = 0;
    virtual const wchar_t* GetConfigurationPath() = 0;
    virtual int32_t AddPluginFolder(const wchar_t* folder) = 0;
    virtual int32_t RemovePluginFolder(const wchar_t* folder) = 0;
    virtual int32_t ReloadConfiguration() = 0;
    virtual int32_t SetOption(const wchar_t* name, int32_t value) = 0;
    virtual int32_t GetOption(const wchar_t* name) = 0;
    virtual bool IsLoaded(const wchar_t* name) = 0;
    virtual bool IsStarted(const wchar_t* name) = 0;
    virtual void Reset() = 0;
    virtual int32_t LoadConfiguration(const wchar_t* xml_path) = 0;  // 11
    virtual int32_t StartLoaded() = 0;                               // 12
    virtual void StopLoaded() = 0;                                   // 13

protected:
    ~ILoader() = default;
};

struct IModeInterface {
    virtual int32_t GetMode() = 0;
    virtual int32_t InitMode(int32_t mode) = 0;  // 1
    virtual void UnInitMode() = 0;               // 2

protected:
    ~IModeInterface() = default;
};

struct IMainObject : IZqBaseInterface {
    virtual IPluginManager* GetPluginManager() = 0;  // 1
    virtual ILoader* GetLoader() = 0;                // 2
    virtual IModeInterface* GetModeInterface() = 0;  // 3

protected:
    ~IMainObject() = default;
};

// FreePlugin is at 1 here as in IPluginManager, but for another reason: there it follows
// GetInterface, here GetPlugin. The results differ too, int32_t here and void there, so the two
// types are not interchangeable.
struct IPlgComponentManager {
    virtual int32_t GetPlugin(const wchar_t* name, Id id, void** plugin) = 0;  // 0
    virtual int32_t FreePlugin(const wchar_t* name) = 0;                       // 1

protected:
    ~IPlgComponentManager() = default;
};

struct IPlgHostContext {
    virtual const wchar_t* GetHostName() = 0;
    virtual IPlgComponentManager* GetComponentManager() = 0;  // 1

protected:
    ~IPlgHostContext() = default;
};

struct ISafeElevatedRunClient {
    virtual int32_t Run(const wchar_t* file, const wchar_t* parameters, int32_t reserved) = 0;  // 0

protected:
    ~ISafeElevatedRunClient() = default;
};

// The product configuration's side.
struct IProductInfo : IZqBaseInterface {
    // This and the four functions after it fill positions 1 to 5, which brings GetValue to 6.
    virtual int32_t GetVersion() = 0;
    virtual int32_t GetLanguage() = 0;
    virtual bool IsInstalled(const wchar_t* name) = 0;
    virtual int32_t GetCategoryCount() = 0;
    virtual int32_t Refresh() = 0;
    virtual const wchar_t* GetValue(int32_t category, const wchar_t* name) = 0;  // 6

protected:
    ~IProductInfo() = default;
};

// The bus's side.
struct Qualifier {
    uint32_t tag;
    uint32_t padding;
    // Starts at offset 8, after the two 4-byte fields. In the integer form, value is at 8 and zero
    // at 12, so on a 64-bit build the two together cover the same bytes as the text pointer.
    union {
        struct {
            int32_t value;
            uint32_t zero;
        } integer;
        const char* text;
    } payload;
};
// 4 bytes of tag, 4 of padding and 8 of payload make 16; a changed field stops the build here
// instead of shifting what the other side reads.
static_assert(sizeof(Qualifier) == 16, "the bus reads 16 bytes");

// The next_ functions return their data through pointer arguments and keep the bool as the direct
// result. After GetInterface at 0, the flags are at 1 and 6 with the four next_ functions between
// them.
struct ibus_config : IZqBaseInterface {
    virtual bool get_first_flag() = 0;
    virtual bool next_channel(uint64_t* cursor, const char** name) = 0;
    virtual bool next_plain_channel(uint64_t* cursor, const char** name, const char** pipe, int32_t* flags,
                                    Qualifier* qualifier) = 0;
    virtual bool next_served_channel(uint64_t* cursor, const char** name, const char** pipe, int32_t* flags,
                                     Qualifier* qualifier, const char** name_again, const char** server) = 0;
    virtual bool next_product_value(uint64_t* cursor, const wchar_t** value) = 0;
    virtual bool get_second_flag() = 0;

protected:
    ~ibus_config() = default;
};

// Declared early because imessage and isubscriber use pointers to it before its definition.
struct ichannel;

// The destructor is at 0, so get_kind is at 1 and release ends the table at 22. The setters and
// getters have a separate name for each type; Microsoft's ABI groups overloaded virtual functions
// and reverses their order, so giving them one shared name would move the entries.
struct imessage {
    virtual ~imessage() = default;
    virtual int32_t get_kind() = 0;
    virtual const char* get_sender() = 0;
    virtual void set_string(const char* name, const char* value) = 0;
    virtual void set_wstring(const char* name, const wchar_t* value) = 0;
    virtual void set_bytes(const char* name, const void* data, int64_t length) = 0;
    virtual void set_bool(const char* name, bool value) = 0;
    virtual void set_int32(const char* name, int32_t value) = 0;
    // On x64 the value travels in a floating-point register, unlike the integer setters around it,
    // so calling this entry through an integer signature would pass the wrong value.
    virtual void set_double(const char* name, double value) = 0;
    virtual void set_int64(const char* name, int64_t value) = 0;  // 9
    virtual const char* get_string(const char* name) = 0;         // 10
    virtual const wchar_t* get_wstring(const char* name) = 0;
    virtual int32_t get_int32(const char* name) = 0;
    virtual int64_t get_int64(const char* name) = 0;
    virtual const void* get_bytes(const char* name, int64_t* length) = 0;  // 14
    virtual bool get_bool(const char* name) = 0;
    virtual bool has_property(const char* name, int32_t type) = 0;  // 16
    virtual int32_t property_count() = 0;
    virtual int32_t reply(imessage* answer) = 0;  // 18
    virtual void prepare_reply() = 0;             // 19
    virtual int32_t send(ichannel* channel) = 0;
    virtual imessage* clone() = 0;
    virtual void release() = 0;  // 22
};

using callback_fn = void (*)(imessage* message, void* context);

// The destructor takes 0, which puts owner_channel at 3 and set_callback at 4.
struct isubscriber {
    virtual ~isubscriber() = default;
    virtual int32_t get_id() = 0;
    virtual bool is_active() = 0;
    virtual ichannel* owner_channel() = 0;                                             // 3
    virtual int32_t set_callback(callback_fn callback, void* context, int32_t flags) = 0;  // 4
};

struct ichannel {
    virtual ~ichannel() = default;
    virtual const char* get_name() = 0;
    virtual int32_t get_flags() = 0;
    virtual int32_t subscriber_count() = 0;
    virtual int32_t post(imessage* message) = 0;
    virtual isubscriber* subscribe() = 0;                    // 5
    virtual void unsubscribe(isubscriber* subscriber) = 0;  // 6
};

// create_message follows the destructor at 1, and the two queries after it bring find_channel to
// 4.
struct ibus_core {
    virtual ~ibus_core() = default;
    virtual imessage* create_message(int32_t kind) = 0;  // 1
    virtual int32_t channel_count() = 0;
    virtual bool is_connected() = 0;
    virtual ichannel* find_channel(const char* name) = 0;  // 4
};

struct bus : IZqBaseInterface {
    virtual ibus_core* core() = 0;  // 1

protected:
    ~bus() = default;
};

// The destructor is not virtual here, so position 0 belongs to GetInterface and register_client
// comes at 1. get_bus_object returns only the base type, so a more specific interface has to be
// asked for by its Id.
struct imsgbus : IZqBaseInterface {
    virtual void* register_client(const char* client_name, ibus_config* configuration) = 0;  // 1
    virtual void unregister_client(const char* client_name) = 0;                             // 2
    virtual IZqBaseInterface* get_bus_object(int32_t reserved) = 0;                          // 3

protected:
    ~imsgbus() = default;
};

}  // namespace suite

using ZqCreateObject_fn = int32_t (*)(const wchar_t* name, suite::Id id, void** object);
using ZqDestroyObject_fn = void (*)(const wchar_t* name, void* object);
