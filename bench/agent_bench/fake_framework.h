#pragma once
// What the framework hands the agent plug-in, in-process: a host context,
// a component manager and an "ElevatedOperationsClient" whose Run answers
// 0 at once. Derived from the real contracts, so the tables are the ones a
// Microsoft-built framework has.

#include <atomic>
#include <cstdint>

#include "agent/component.h"
#include "agent/interface_ids.h"
#include "userhost/framework_interfaces.h"

namespace bench {

class elevated_client final : public IServPlugin, public ISafeElevatedRunClient {
public:
    void* GetInterface(InterfaceId id) override {
        if (id == ids::ISafeElevatedRunClient) return static_cast<ISafeElevatedRunClient*>(this);
        return id == ids::IServPlugin || id == ids::IZqBaseInterface ? static_cast<IServPlugin*>(this) : nullptr;
    }
    std::int32_t Init(IPlgHostContext*) override { return 0; }
    void UnInit() override {}
    std::int32_t Start() override { return 0; }
    void Stop() override {}
    std::int32_t Run(const wchar_t*, const wchar_t*, std::int32_t) override {
        runs.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    std::atomic<std::int64_t> runs{0};
};

class component_manager final : public IPlgComponentManager {
public:
    std::int32_t GetPlugin(const wchar_t*, InterfaceId, void** plugin) override {
        *plugin = static_cast<IServPlugin*>(&client);
        return 0;
    }
    std::int32_t FreePlugin(const wchar_t*) override { return 0; }
    elevated_client client;
};

class host_context final : public IPlgHostContext {
public:
    void reserved0() override {}
    IPlgComponentManager* GetComponentManager() override { return &manager; }
    component_manager manager;
};

}  // namespace bench
