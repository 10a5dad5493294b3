# zq_write_notices(MAP <link map> DLL <dll> VERSION <version> NOTICES <file>
#                  SPDX <file> TEXTS <folder of licence texts>)
# THIRD_PARTY_NOTICES.txt and an SPDX 2.3 document of the DLL: every static
# library the link map shows, grouped into the components it comes from,
# each with the version of its Debian package (read from the package
# database now), its licence and the notice that licence asks a binary to
# carry. A library of no known component fails the release: whoever adds a
# library decides what its notice is. Included by cmake/release_package.cmake.

# The components: name, Debian package, SPDX licence expression, copyright,
# the licence texts to reproduce, and the libraries (archive names as the
# map shows them, or object files) that belong to it.
set(zq_components libstdcxx libgcc winpthreads mingw_runtime)
set(zq_libstdcxx_name "GNU C++ Library (libstdc++), GCC")
set(zq_libstdcxx_package g++-mingw-w64-x86-64-posix)
set(zq_libstdcxx_license "GPL-3.0-or-later WITH GCC-exception-3.1")
set(zq_libstdcxx_copyright "Copyright (C) Free Software Foundation, Inc.")
set(zq_libstdcxx_texts gcc-runtime-exception.txt)
set(zq_libstdcxx_libraries libstdc++)
set(zq_libgcc_name "GCC runtime library (libgcc, libgcc_eh)")
set(zq_libgcc_package gcc-mingw-w64-x86-64-posix)
set(zq_libgcc_license "GPL-3.0-or-later WITH GCC-exception-3.1")
set(zq_libgcc_copyright "Copyright (C) Free Software Foundation, Inc.")
set(zq_libgcc_texts gcc-runtime-exception.txt)
set(zq_libgcc_libraries libgcc libgcc_eh)
set(zq_winpthreads_name "MinGW-w64 winpthreads")
set(zq_winpthreads_package mingw-w64-x86-64-dev)
set(zq_winpthreads_license "MIT AND BSD-3-Clause")
set(zq_winpthreads_copyright "Copyright (c) 2011-2016 mingw-w64 project; Copyright (c) 2010 Lockless Inc.")
set(zq_winpthreads_texts mit.txt bsd-3-clause-lockless.txt)
set(zq_winpthreads_libraries libpthread libwinpthread)
set(zq_mingw_runtime_name "MinGW-w64 runtime (CRT start-up, libmingw32, libmingwex, msvcrt and Windows import libraries)")
set(zq_mingw_runtime_package mingw-w64-x86-64-dev)
set(zq_mingw_runtime_license "ZPL-2.1 AND LicenseRef-mingw-w64-public-domain")
set(zq_mingw_runtime_copyright "Copyright (c) 2009-2016 the mingw-w64 project")
set(zq_mingw_runtime_texts zpl-2.1.txt)
set(zq_mingw_runtime_libraries dllcrt2.o crtbegin.o crtend.o libmingw32 libmingwex libmsvcrt libmoldname
  libkernel32 libuser32 libadvapi32 libole32 libshell32 libshlwapi libsecur32)

function(zq_write_notices)
  cmake_parse_arguments(ARG "" "MAP;DLL;VERSION;NOTICES;SPDX;TEXTS" "" ${ARGN})
  # The map's last column names where a symbol comes from: "library:member.o"
  # for an archive's member, the object's name for an object file.
  file(STRINGS ${ARG_MAP} lines REGEX "[^ ]+\\.o(bj)?$")
  set(linked "")
  foreach(line ${lines})
    string(REGEX MATCH "[^ ]+$" from "${line}")
    if(from MATCHES "^([^:]+):")
      list(APPEND linked ${CMAKE_MATCH_1})
    elseif(NOT from MATCHES "\\.cpp\\.obj$")
      list(APPEND linked ${from})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES linked)
  list(SORT linked)
  foreach(library ${linked})
    set(known OFF)
    foreach(c ${zq_components})
      if(library IN_LIST zq_${c}_libraries)
        set(known ON)
        list(APPEND used_${c} ${library})
      endif()
    endforeach()
    if(NOT known)
      message(FATAL_ERROR "tandrelagent.dll links ${library} statically, which no component of cmake/notices.cmake "
        "lists: add it there with its licence and notice")
    endif()
  endforeach()

  file(SHA256 ${ARG_DLL} sha256)
  file(SHA1 ${ARG_DLL} sha1)
  # SOURCE_DATE_EPOCH, when set, gives the time.
  string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
  # One file: the verification code is the SHA-1 of its SHA-1's text.
  string(SHA1 verification "${sha1}")

  set(notices "Third-party notices for tandrelagent.dll ${ARG_VERSION}\n\n")
  string(APPEND notices "tandrelagent.dll contains code of the following components, linked statically.\n"
    "Each is listed with the version of the package it was built from, its licence\n"
    "(as an SPDX expression) and the notice that licence asks a binary copy to carry.\n"
    "The same list, machine-readable, is tandrelagent.spdx.json.\n")
  set(packages "")
  set(relationships "    { \"spdxElementId\": \"SPDXRef-DOCUMENT\", \"relationshipType\": \"DESCRIBES\", \"relatedSpdxElement\": \"SPDXRef-tandrelagent\" },\n")
  string(APPEND relationships "    { \"spdxElementId\": \"SPDXRef-tandrelagent\", \"relationshipType\": \"CONTAINS\", \"relatedSpdxElement\": \"SPDXRef-File-tandrelagent.dll\" }")
  foreach(c ${zq_components})
    if(NOT used_${c})
      continue()
    endif()
    execute_process(COMMAND dpkg-query -W -f=\${Version} ${zq_${c}_package}
      OUTPUT_VARIABLE version RESULT_VARIABLE result ERROR_QUIET)
    if(NOT result EQUAL 0 OR version STREQUAL "")
      message(FATAL_ERROR "no version of the package ${zq_${c}_package} in the package database")
    endif()
    string(REPLACE ";" ", " libraries "${used_${c}}")
    string(APPEND notices "\n==============================================================================\n"
      "${zq_${c}_name}\n"
      "Version: ${version} (Debian package ${zq_${c}_package})\n"
      "Licence: ${zq_${c}_license}\n"
      "Linked from: ${libraries}\n"
      "${zq_${c}_copyright}\n\n")
    foreach(t ${zq_${c}_texts})
      file(READ ${ARG_TEXTS}/${t} text)
      string(APPEND notices "${text}\n")
    endforeach()
    if(c STREQUAL "mingw_runtime")
      string(APPEND notices "Parts of the MinGW-w64 runtime (its CRT start-up code among them) are in the\n"
        "public domain; they carry no licence and ask for no notice.\n")
    endif()
    string(REPLACE "_" "-" id ${c})
    string(APPEND packages ",\n    {\n      \"SPDXID\": \"SPDXRef-${id}\",\n      \"name\": \"${zq_${c}_name}\",\n"
      "      \"versionInfo\": \"${version}\",\n      \"supplier\": \"Organization: Debian\",\n"
      "      \"downloadLocation\": \"NOASSERTION\",\n      \"filesAnalyzed\": false,\n"
      "      \"licenseConcluded\": \"${zq_${c}_license}\",\n      \"licenseDeclared\": \"${zq_${c}_license}\",\n"
      "      \"copyrightText\": \"${zq_${c}_copyright}\",\n"
      "      \"comment\": \"Debian package ${zq_${c}_package}; linked statically from: ${libraries}\"\n    }")
    string(APPEND relationships ",\n    { \"spdxElementId\": \"SPDXRef-tandrelagent\", \"relationshipType\": \"STATIC_LINK\", \"relatedSpdxElement\": \"SPDXRef-${id}\" }")
  endforeach()
  file(WRITE ${ARG_NOTICES} "${notices}")

  file(WRITE ${ARG_SPDX} "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": \"tandrelagent-${ARG_VERSION}\",
  \"documentNamespace\": \"urn:uuid:tandrelagent-${ARG_VERSION}-${sha256}\",
  \"creationInfo\": {
    \"created\": \"${created}\",
    \"creators\": [ \"Tool: tandrelagent release (cmake/notices.cmake)\" ]
  },
  \"documentDescribes\": [ \"SPDXRef-tandrelagent\" ],
  \"packages\": [
    {
      \"SPDXID\": \"SPDXRef-tandrelagent\",
      \"name\": \"tandrelagent\",
      \"versionInfo\": \"${ARG_VERSION}\",
      \"supplier\": \"Organization: the owners of the Tandrel suite\",
      \"downloadLocation\": \"NOASSERTION\",
      \"filesAnalyzed\": true,
      \"packageVerificationCode\": { \"packageVerificationCodeValue\": \"${verification}\" },
      \"licenseConcluded\": \"LicenseRef-tandrelagent\",
      \"licenseDeclared\": \"LicenseRef-tandrelagent\",
      \"licenseInfoFromFiles\": [ \"LicenseRef-tandrelagent\" ],
      \"copyrightText\": \"Copyright (c) the owners of the Tandrel suite. All rights reserved.\",
      \"hasFiles\": [ \"SPDXRef-File-tandrelagent.dll\" ]
    }${packages}
  ],
  \"files\": [
    {
      \"SPDXID\": \"SPDXRef-File-tandrelagent.dll\",
      \"fileName\": \"./tandrelagent.dll\",
      \"fileTypes\": [ \"BINARY\" ],
      \"checksums\": [
        { \"algorithm\": \"SHA256\", \"checksumValue\": \"${sha256}\" },
        { \"algorithm\": \"SHA1\", \"checksumValue\": \"${sha1}\" }
      ],
      \"licenseConcluded\": \"LicenseRef-tandrelagent\",
      \"licenseInfoInFiles\": [ \"LicenseRef-tandrelagent\" ],
      \"copyrightText\": \"Copyright (c) the owners of the Tandrel suite. All rights reserved.\"
    }
  ],
  \"hasExtractedLicensingInfos\": [
    {
      \"licenseId\": \"LicenseRef-tandrelagent\",
      \"name\": \"tandrelagent licence\",
      \"extractedText\": \"All rights reserved. See LICENSE.\"
    },
    {
      \"licenseId\": \"LicenseRef-mingw-w64-public-domain\",
      \"name\": \"MinGW-w64 public-domain parts\",
      \"extractedText\": \"The files of the MinGW-w64 runtime marked as public domain carry no licence.\"
    }
  ],
  \"relationships\": [
${relationships}
  ]
}
")
endfunction()
