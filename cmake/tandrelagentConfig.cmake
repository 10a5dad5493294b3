# find_package(tandrelagent CONFIG) from an installation of tandrelagent.dll
# (cmake --install, or the release zip unpacked). It gives
#   tandrelagent::tandrelagent  an interface target: the include folder, with
#                               the shared headers in their folders
#                               (#include "userhost/host_interfaces.h")
#   tandrelagent_DLL            the full path of tandrelagent.dll, also the
#                               target's property TANDRELAGENT_DLL
#   tandrelagent_INCLUDE_DIR    the include folder
# There is nothing to link: a host loads the DLL at run time (LoadLibraryW,
# GetProcAddress) from the folder it is installed in.
get_filename_component(_tandrelagent_prefix "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(tandrelagent_INCLUDE_DIR "${_tandrelagent_prefix}/include")
set(tandrelagent_DLL "${_tandrelagent_prefix}/tandrelagent.dll")
if(NOT TARGET tandrelagent::tandrelagent)
  add_library(tandrelagent::tandrelagent INTERFACE IMPORTED)
  set_target_properties(tandrelagent::tandrelagent PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${tandrelagent_INCLUDE_DIR}"
    TANDRELAGENT_DLL "${tandrelagent_DLL}")
endif()
unset(_tandrelagent_prefix)
