#pragma once
// The component model shared by every object that passes between suite
// libraries, and the root of the headers a host or peer builds against.
//
// The suite's libraries are built with Microsoft's compiler, so every table
// declared in these headers has the Microsoft x64 layout under each
// compiler that may include them:
// - MSVC and clang in Microsoft mode (clang-cl, --target=x86_64-pc-windows-msvc)
//   define _MSC_VER and lay the tables out themselves: a virtual destructor
//   is one slot, the scalar deleting destructor.
// - MinGW g++, and clang for x86_64-w64-mingw32, use the other C++ ABI, which
//   gives a virtual destructor two slots. Under them the destructor slot is
//   declared as one ordinary virtual function (ZQ_INTERFACE_DESTRUCTOR below)
//   and every other slot falls where Microsoft's compiler puts it.
// So a declaration that is right for one compiler is not right for the
// other: include these headers rather than copying tables out of them.
// Only 64-bit Windows is supported.

#include <cstdint>

static_assert(sizeof(void*) == 8, "the suite's libraries are 64-bit");
static_assert(sizeof(wchar_t) == 2 && sizeof(bool) == 1, "names are UTF-16 and results one byte, as Microsoft's");

struct InterfaceId {
    std::uint64_t first;
    std::uint64_t second;
};
static_assert(sizeof(InterfaceId) == 16 && alignof(InterfaceId) == 8, "an interface id is two 64-bit halves");

constexpr bool operator==(const InterfaceId& a, const InterfaceId& b) noexcept {
    return a.first == b.first && a.second == b.second;
}
constexpr bool operator!=(const InterfaceId& a, const InterfaceId& b) noexcept { return !(a == b); }

// Destructor slots. Microsoft's compiler gives a virtual destructor one slot,
// the "scalar deleting destructor" void* (this, unsigned int flags), where bit
// 0 of flags asks for the storage to be freed; g++ gives it two. Under g++
// the slot is therefore an ordinary virtual function that does what
// Microsoft's does, and the C++ destructor stays non-virtual.
#if defined(_MSC_VER)
#define ZQ_INTERFACE_DESTRUCTOR(Interface) \
public:                                    \
    virtual ~Interface() = default
#define ZQ_DEFINE_DESTRUCTOR_SLOT(Class)
#define ZQ_DESTRUCTOR_SLOT_OF(Class) virtual ~Class()
#define ZQ_PLAIN_DESTRUCTOR(Class)
#else
#define ZQ_INTERFACE_DESTRUCTOR(Interface)                                     \
public:                                                                        \
    virtual void* scalar_deleting_destructor(unsigned int flags) noexcept = 0; \
                                                                               \
protected:                                                                     \
    ~Interface() = default;                                                    \
                                                                               \
public:                                                                        \
    static_assert(true, "")
// For a final class that implements one or more inherited destructor slots.
#define ZQ_DEFINE_DESTRUCTOR_SLOT(Class)                                     \
    void* scalar_deleting_destructor(unsigned int flags) noexcept override { \
        if (flags & 1u)                                                      \
            delete this;                                                     \
        else                                                                 \
            this->~Class();                                                  \
        return this;                                                         \
    }
// For a final class whose own table introduces the destructor slot; the
// class then declares its destructor with ZQ_PLAIN_DESTRUCTOR.
#define ZQ_DESTRUCTOR_SLOT_OF(Class)                                        \
    virtual void* scalar_deleting_destructor(unsigned int flags) noexcept { \
        if (flags & 1u)                                                     \
            delete this;                                                    \
        else                                                                \
            this->~Class();                                                 \
        return this;                                                        \
    }                                                                       \
    static_assert(true, "")
#define ZQ_PLAIN_DESTRUCTOR(Class) ~Class()
#endif

namespace zq {
// Destroys an object through its table's destructor slot with its storage
// freed, as a Microsoft-built caller's delete does.
template <class Interface>
void delete_through_slot(Interface* object) noexcept {
#if defined(_MSC_VER)
    delete object;
#else
    object->scalar_deleting_destructor(1u);
#endif
}
}  // namespace zq

struct IPlgHostContext;

// The root of every interface: one slot, no destructor, no reference count.
struct IZqBaseInterface {
    virtual void* GetInterface(InterfaceId id) = 0;

protected:
    ~IZqBaseInterface() = default;
};

// The plug-in interface. A user calls Init, then Start; to give it back,
// Stop (only after a successful Start), then UnInit.
struct IServPlugin : IZqBaseInterface {
    [[nodiscard]] virtual std::int32_t Init(IPlgHostContext* context) = 0;
    virtual void UnInit() = 0;
    [[nodiscard]] virtual std::int32_t Start() = 0;
    virtual void Stop() = 0;

protected:
    ~IServPlugin() = default;
};
