#pragma once
// The stand-in product-configuration library's own exports and settings.
//
// hostconfig.dll makes one kind of object, "productinfo" (with the
// IServPlugin or the root id): a plug-in whose IProductInfo::GetValue
// (position 6) answers from the environment or from hostconfig.ini beside
// the library:
//   ZQ_PRODUCT_<name>    the answer for <name> ("Desktop", "app", "vaultry");
//                        the value "<null>" makes it answer null
//   hostconfig.ini       [productinfo] <name>=<answer>, used when the variable
//                        is missing (ZQ_HOSTCONFIG_INI names another file)
//   otherwise            "<error-not-found>"
//   ZQ_HOSTCONFIG_FAIL   steps that fail, any of: create (ZqCreateObject
//                        answers 1168), init (Init answers 21), start (Start
//                        answers 1062), interface (no IProductInfo),
//                        create_null (ZqCreateObject answers 0 without an object)
//   ZQ_HOSTCONFIG_TRACE  when it exists, every call is also appended to it,
//                        and unloading appends "unload;": it outlives the
//                        library, which the product frees within one call.
//
// The calls, in order, as text, e.g.
// "create:productinfo;init:null;start;getinterface:IProductInfo;
//  getvalue:400:Desktop;getvalue:306:app;getvalue:306:vaultry;stop;uninit;
//  getinterface:IZqBaseInterface;destroy:productinfo;"
// A destroy with a pointer this library did not hand out as the plug-in's
// root reads "destroy:<name>:wrong-object;".

#include <cstdint>

extern "C" {
// Copies the calls into buffer (cut to size); returns their full length.
using HostconfigTestGetCalls_fn = std::int32_t (*)(char* buffer, std::int32_t size);
using HostconfigTestReset_fn = void (*)();
// Plug-ins made and not yet destroyed.
using HostconfigTestLiveObjects_fn = std::int32_t (*)();
}
