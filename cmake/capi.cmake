# The C interface (include/dnc/dnc.h, src/capi/): compiled into the static
# library, and into the shared library libdnc.so.1, which exports it and
# nothing else; its C test program, the check of the exported symbols and
# the check of the binary interface against its baseline in the tree.
#
# Included from the root CMakeLists.txt once the tests are configured.

include(GNUInstallDirs)

# The static library's target.
set(DNC_CAPI_LIBRARY libdnc)

# The soname's version, libdnc.so.N: raised whenever the binary interface of
# dnc.h changes (tests/capi/abi_test.sh tells when).
set(DNC_SOVERSION 1)

# The header's version macros are the project's version.
file(STRINGS "${PROJECT_SOURCE_DIR}/include/dnc/dnc.h" dnc_version_lines
     REGEX "^#define DNC_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
set(dnc_header_version "")
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "DNC_VERSION_${part} ([0-9]+)" _ "${dnc_version_lines}")
  list(APPEND dnc_header_version "${CMAKE_MATCH_1}")
endforeach()
list(JOIN dnc_header_version "." dnc_header_version)
string(REGEX MATCH "DNC_VERSION_STRING \"([^\"]*)\"" _ "${dnc_version_lines}")
if(NOT dnc_header_version STREQUAL PROJECT_VERSION OR
   NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/dnc/dnc.h says version ${dnc_header_version} "
                      "(\"${CMAKE_MATCH_1}\"), the project ${PROJECT_VERSION}")
endif()

# Compiled once, for both libraries. With debug information in every build,
# which the check of the binary interface reads.
add_library(dnc_capi OBJECT src/capi/dnc.cc src/capi/memory_stream.cc
            src/capi/reader.cc)
target_include_directories(dnc_capi PRIVATE ${PROJECT_SOURCE_DIR}/include
                           ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(dnc_capi PRIVATE DNC_DEFAULT_KEY=${DNC_DEFAULT_KEY})
target_compile_options(dnc_capi PRIVATE -g)
target_sources(${DNC_CAPI_LIBRARY} PRIVATE $<TARGET_OBJECTS:dnc_capi>)
# Only what dnc.h marks DNC_EXPORT is visible outside a shared object. The
# rest of the static library keeps the default visibility: built hidden, its
# tools ran out of memory registering a thread_local's destructor under
# small limits on the address space (tests/e2e/memory_test.cc), and in the
# shared library the version script makes its symbols local all the same.
set_target_properties(dnc_capi PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

# WebAssembly has no shared library: wasm/ links the static one.
if(EMSCRIPTEN)
  return()
endif()

# The shared library: the C interface's objects, and what they need of the
# static library. The version script keeps the static library's symbols
# and the template instances of the standard library from being exported.
set(dnc_map "${PROJECT_SOURCE_DIR}/src/capi/dnc.map")
add_library(dnc_shared SHARED $<TARGET_OBJECTS:dnc_capi>)
add_library(dnc::dnc_shared ALIAS dnc_shared)
target_link_libraries(dnc_shared PRIVATE ${DNC_CAPI_LIBRARY})
target_link_options(dnc_shared PRIVATE "-Wl,--version-script=${dnc_map}")
target_include_directories(dnc_shared INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(dnc_shared PROPERTIES
  OUTPUT_NAME dnc
  EXPORT_NAME dnc_shared
  VERSION ${PROJECT_VERSION}
  SOVERSION ${DNC_SOVERSION}
  LINKER_LANGUAGE CXX
  LINK_DEPENDS "${dnc_map}")
install(TARGETS dnc_shared EXPORT dncTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The .deb says which package provides the soname (shlibs), and has dpkg's
# trigger run ldconfig, as Debian wants of a package with a shared library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
file(WRITE "${PROJECT_BINARY_DIR}/deb-control/triggers"
     "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_BINARY_DIR}/deb-control/triggers")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(DNC_BUILD_TESTS AND GTest_FOUND)
  enable_language(C)
  # A C program through every function of dnc.h, linked as a C program
  # links the shared library; under DNC_TEST_WRAPPER like the tools.
  add_executable(dnc_capi_test tests/capi/capi_test.c)
  set_target_properties(dnc_capi_test PROPERTIES
    C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_link_libraries(dnc_capi_test PRIVATE dnc_shared Threads::Threads)
  target_compile_definitions(dnc_capi_test PRIVATE
                             DNC_EXPECTED_DEFAULT_KEY=${DNC_DEFAULT_KEY})
  add_test(NAME capi
           COMMAND sh -c "exec \${DNC_TEST_WRAPPER} \"$@\"" capi
                   $<TARGET_FILE:dnc_capi_test>
                   ${PROJECT_SOURCE_DIR}/testdata/vectors)
  set_tests_properties(capi PROPERTIES LABELS capi TIMEOUT 600)

  add_test(NAME capi_exports
           COMMAND sh ${PROJECT_SOURCE_DIR}/tests/capi/exports_test.sh
                   $<TARGET_FILE:dnc_shared>
                   ${PROJECT_SOURCE_DIR}/include/dnc/dnc.h)
  add_test(NAME capi_abi
           COMMAND sh ${PROJECT_SOURCE_DIR}/tests/capi/abi_test.sh
                   $<TARGET_FILE:dnc_shared>
                   ${PROJECT_SOURCE_DIR}/src/capi/abi
                   ${PROJECT_SOURCE_DIR}/include/dnc)
  set_tests_properties(capi_exports capi_abi PROPERTIES LABELS capi)
  set_tests_properties(capi_abi PROPERTIES SKIP_RETURN_CODE 77)
endif()
