// hostconfig.dll in Microsoft's ABI: the "productinfo" plug-in, one object
// with two bases (IServPlugin and IProductInfo, GetValue at position 6).
// It answers "Desktop" (400) and "vaultry" (306) with values of its own and
// "app" with "<error-not-found>", so a registration carries two values.

#include "contracts.h"
#include "runtime/msabi_runtime.h"

using namespace suite;

namespace {

// Serves one kind of plug-in by name: ZqCreateObject allocates a ProductInfo, hands out one of its
// base pointers and counts it in live, and ZqDestroyObject deletes it and counts it back down. In
// between, the object expects Init, Start, GetValue, Stop and UnInit in that order, tracked by two
// flags. A call out of order is still carried out, but prints a PROBLEM line through this helper.
// Detaching with a count other than zero is reported the same way.
void problem(const char* text) { msabi::print("hostconfig: PROBLEM: %s\n", text); }

class ProductInfo final : public IServPlugin, public IProductInfo {
public:
    // The two bases sit at different addresses inside the object, so each cast picks the pointer
    // whose function table fits the id. A plain this, returned as void*, would serve neither
    // caller reliably.
    void* GetInterface(Id id) override {
        if (id == base_id || id == plugin_id) return static_cast<IServPlugin*>(this);
        if (id == product_info_id) return static_cast<IProductInfo*>(this);
        return nullptr;
    }
    int32_t Init(IPlgHostContext* context) override {
        if (context) problem("Init with a context");
        initialised = true;
        return 0;
    }
    void UnInit() override {
        if (started) problem("UnInit before Stop");
        initialised = false;
    }
    int32_t Start() override {
        if (!initialised) problem("Start before Init");
        started = true;
        return 0;
    }
    void Stop() override { started = false; }

    int32_t GetVersion() override { return 1; }
    int32_t GetLanguage() override { return 0x409; }
    bool IsInstalled(const wchar_t*) override { return true; }
    int32_t GetCategoryCount() override { return 2; }
    int32_t Refresh() override { return 0; }
    // Only exact pairs match: category 400 with "vaultry" gets the error string, and so does a
    // null name, which is tested before wcscmp reads it.
    const wchar_t* GetValue(int32_t category, const wchar_t* name) override {
        if (!started) problem("GetValue before Start");
        if (category == 400 && name && wcscmp(name, L"Desktop") == 0) return L"desktop-msabi";
        if (category == 306 && name && wcscmp(name, L"vaultry") == 0) return L"vaultry-msabi";
        return L"<error-not-found>";
    }

    ~ProductInfo() {
        if (initialised || started) problem("destroyed while initialised or started");
    }

    bool initialised = false;
    bool started = false;
};

LONG live = 0;

}  // namespace

void zq_dll_attach(HINSTANCE) {}
void zq_dll_detach() {
    if (live) problem("productinfo objects alive at unload");
}

extern "C" {

__declspec(dllexport) int32_t ZqCreateObject(const wchar_t* name, Id id, void** object) {
    if (!object) return ERROR_INVALID_DATA;
    *object = nullptr;
    if (!name || wcscmp(name, L"productinfo") != 0) return ERROR_NOT_FOUND;
    auto* made = new ProductInfo;
    *object = made->GetInterface(id);
    // An id that GetInterface does not know ends here. The object is freed before it was counted,
    // so live stays in step.
    if (!*object) {
        delete made;
        return ERROR_INVALID_DATA;
    }
    ::InterlockedIncrement(&live);
    return 0;
}

__declspec(dllexport) void ZqDestroyObject(const wchar_t* name, void* object) {
    if (!object || !name || wcscmp(name, L"productinfo") != 0) return;
    // The root id's answer: the IServPlugin base.
    delete static_cast<ProductInfo*>(static_cast<IServPlugin*>(object));
    ::InterlockedDecrement(&live);
}

}  // extern "C"
