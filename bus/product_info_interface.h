#pragma once
// The product-information interface of hostconfig.dll's "productinfo"
// plug-in. Only GetInterface and GetValue (position 6) are used here. No
// destructor slot and no overloads: MSVC, clang in Microsoft mode and MinGW
// g++ lay the table out alike.

#include <cstdint>

#include "agent/component.h"

struct IProductInfo : IZqBaseInterface {
    virtual void reserved1() = 0;
    virtual void reserved2() = 0;
    virtual void reserved3() = 0;
    virtual void reserved4() = 0;
    virtual void reserved5() = 0;
    // 6: the value, null, or "<error-not-found>"; owned by the object and
    // valid until its next call.
    virtual const wchar_t* GetValue(std::int32_t category, const wchar_t* name) = 0;

protected:
    ~IProductInfo() = default;
};
