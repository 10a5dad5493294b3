#pragma once
// What passes between this library and the suite's plug-in framework
// (framework.dll), its main object "ServMain", and the context, component
// manager and elevated operations client it hands to plug-ins.
//
// The calling order: ZqCreateObject("ServMain", main-object id); the loader's
// LoadConfiguration(XML path); the mode interface's InitMode(4); the loader's
// StartLoaded, during which the framework creates, Inits and Starts its
// plug-ins; later StopLoaded (Stop, UnInit and destruction of the plug-ins),
// UnInitMode, ZqDestroyObject("ServMain", main object), FreeLibrary.
//
// framework.dll is built with Microsoft's compiler. These tables have no
// destructor slot, no overloads and no struct results, so MSVC, clang in
// Microsoft mode and MinGW g++ lay them out alike, slot by slot in
// declaration order. Slots this library never calls are placeholders, so
// that the known ones sit at their positions.

// Whole, though a declaration would compile here: a framework that
// implements GetPlugin needs InterfaceId complete.
#include "agent/component.h"  // IWYU pragma: keep

namespace fwk {

// Positions 0 to 10 are the loader's own business.
struct ILoader {
    virtual void reserved0() = 0;
    virtual void reserved1() = 0;
    virtual void reserved2() = 0;
    virtual void reserved3() = 0;
    virtual void reserved4() = 0;
    virtual void reserved5() = 0;
    virtual void reserved6() = 0;
    virtual void reserved7() = 0;
    virtual void reserved8() = 0;
    virtual void reserved9() = 0;
    virtual void reserved10() = 0;
    [[nodiscard]] virtual std::int32_t LoadConfiguration(const wchar_t* xml_path) = 0;  // 11: 0 = accepted
    [[nodiscard]] virtual std::int32_t StartLoaded() = 0;                               // 12: 0 = started
    virtual void StopLoaded() = 0;                                                      // 13

protected:
    ~ILoader() = default;
};

struct IModeInterface {
    virtual void reserved0() = 0;
    [[nodiscard]] virtual std::int32_t InitMode(std::int32_t mode) = 0;  // 1: 0 = accepted
    virtual void UnInitMode() = 0;                                       // 2

protected:
    ~IModeInterface() = default;
};

// Names are framework strings: the characters lie inside a block the
// framework allocated (see fwktools::CFwkPluginManager).
struct IPluginManager {
    virtual void reserved0() = 0;
    virtual void FreePlugin(const wchar_t* name) = 0;  // 1

protected:
    ~IPluginManager() = default;
};

struct IMainObject {
    virtual void reserved0() = 0;
    virtual IPluginManager* GetPluginManager() = 0;  // 1
    virtual ILoader* GetLoader() = 0;                // 2: may be null
    virtual IModeInterface* GetModeInterface() = 0;  // 3

protected:
    ~IMainObject() = default;
};

}  // namespace fwk

// Handed to a plug-in's Init.
struct IPlgComponentManager {
    // 0: 0 and one reference to the plug-in, written to *plugin.
    [[nodiscard]] virtual std::int32_t GetPlugin(const wchar_t* name, InterfaceId id, void** plugin) = 0;
    // 1: gives that reference back.
    [[nodiscard]] virtual std::int32_t FreePlugin(const wchar_t* name) = 0;

protected:
    ~IPlgComponentManager() = default;
};

struct IPlgHostContext {
    virtual void reserved0() = 0;
    virtual IPlgComponentManager* GetComponentManager() = 0;  // 1: may be null

protected:
    ~IPlgHostContext() = default;
};

// Answered by the "ElevatedOperationsClient" plug-in. Its first slot is the
// launch: this interface does not derive from IZqBaseInterface.
struct ISafeElevatedRunClient {
    // 0 when the program was started elevated.
    [[nodiscard]] virtual std::int32_t Run(const wchar_t* file, const wchar_t* parameters, std::int32_t reserved) = 0;

protected:
    ~ISafeElevatedRunClient() = default;
};
