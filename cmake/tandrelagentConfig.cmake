# find_package(tandrelagent CONFIG) from an installation of tandrelagent.dll
# (cmake --install, or the release zip unpacked). It gives
#   tandrelagent::tandrelagent  an imported shared library: the DLL
#                               (IMPORTED_LOCATION, so that
#                               $<TARGET_RUNTIME_DLLS:...> names it), its
#                               import library (lib/libtandrelagent.dll.a
#                               for MinGW, lib/tandrelagent.lib otherwise)
#                               and the include folder, with the shared
#                               headers in their folders
#                               (#include "userhost/host_interfaces.h")
#   tandrelagent_DLL            the full path of tandrelagent.dll, also the
#                               target's property TANDRELAGENT_DLL
#   tandrelagent_INCLUDE_DIR    the include folder
#   tandrelagent_VERSION        the four fields, as the DLL's version resource
#   tandrelagent_PRERELEASE     TRUE for a pre-release
# A host that loads the DLL at run time (LoadLibraryW, GetProcAddress) links
# nothing from it; one that calls the exports directly links the import
# library through the target.
get_filename_component(_tandrelagent_prefix "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(tandrelagent_INCLUDE_DIR "${_tandrelagent_prefix}/include")
set(tandrelagent_DLL "${_tandrelagent_prefix}/tandrelagent.dll")
set(tandrelagent_PRERELEASE @ZQ_PRERELEASE@)
if(MINGW)
  set(_tandrelagent_implib "${_tandrelagent_prefix}/lib/libtandrelagent.dll.a")
else()
  set(_tandrelagent_implib "${_tandrelagent_prefix}/lib/tandrelagent.lib")
endif()
if(NOT TARGET tandrelagent::tandrelagent)
  add_library(tandrelagent::tandrelagent SHARED IMPORTED)
  set_target_properties(tandrelagent::tandrelagent PROPERTIES
    IMPORTED_LOCATION "${tandrelagent_DLL}"
    IMPORTED_IMPLIB "${_tandrelagent_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${tandrelagent_INCLUDE_DIR}"
    TANDRELAGENT_DLL "${tandrelagent_DLL}")
endif()
unset(_tandrelagent_implib)
unset(_tandrelagent_prefix)
