# Installation and packaging: the tools, their man pages, the library with
# its public headers, a CMake package (find_package(dnc) gives dnc::dnc, the
# target libdnc), a pkg-config file, and a .deb through CPack.
#
# Included at the end of the root CMakeLists.txt, once every target exists.
#
# The C++ library is static and position-independent: it is small, and a
# static library needs no soname or ABI to keep. PIC lets a consumer link it
# into a shared library of its own. The shared library of the C interface
# is installed by cmake/capi.cmake.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(libdnc PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The public headers need C++17 (inline variables, string_view).
target_compile_features(libdnc PUBLIC cxx_std_17)

set(DNC_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/dnc")

install(TARGETS dnc dnc-encrypt dnc-decrypt
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages and the changelog are installed compressed, as Debian wants
# them, where gzip is found.
find_program(DNC_GZIP gzip)
set(dnc_gzipped)
function(dnc_install_gzipped source name destination)
  if(NOT DNC_GZIP)
    install(FILES "${source}" DESTINATION "${destination}" RENAME "${name}")
    return()
  endif()
  set(copy "${PROJECT_BINARY_DIR}/gzipped/${name}")
  add_custom_command(OUTPUT "${copy}.gz"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${copy}"
    COMMAND "${DNC_GZIP}" -9nf "${copy}"
    DEPENDS "${source}" VERBATIM)
  install(FILES "${copy}.gz" DESTINATION "${destination}")
  set(dnc_gzipped ${dnc_gzipped} "${copy}.gz" PARENT_SCOPE)
endfunction()
foreach(page dnc dnc-encrypt dnc-decrypt)
  dnc_install_gzipped("${PROJECT_SOURCE_DIR}/doc/man/${page}.1" "${page}.1"
                      "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
dnc_install_gzipped("${CMAKE_CURRENT_LIST_DIR}/changelog" changelog
                    "${CMAKE_INSTALL_DOCDIR}")
add_custom_target(dnc_gzipped ALL DEPENDS ${dnc_gzipped})
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}" RENAME copyright)

# Shell completion, where bash-completion and zsh look for it.
foreach(tool dnc dnc-encrypt dnc-decrypt)
  install(FILES "${PROJECT_SOURCE_DIR}/completions/dnc.bash"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
          RENAME ${tool})
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/completions/_dnc"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")

install(TARGETS libdnc EXPORT dncTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Only include/dnc holds public headers; they include nothing from src/.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/dnc"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

install(EXPORT dncTargets NAMESPACE dnc:: DESTINATION "${DNC_CMAKE_DIR}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/dncConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/dncConfig.cmake"
  INSTALL_DESTINATION "${DNC_CMAKE_DIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/dncConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/dncConfig.cmake"
              "${PROJECT_BINARY_DIR}/dncConfigVersion.cmake"
        DESTINATION "${DNC_CMAKE_DIR}")

# dnc.pc finds the prefix from its own place, so the installed tree can move.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR
   IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "dnc.pc needs relative CMAKE_INSTALL_LIBDIR and "
                      "CMAKE_INSTALL_INCLUDEDIR")
endif()
file(RELATIVE_PATH DNC_PC_TO_PREFIX
     "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" DNC_PC_TO_PREFIX "${DNC_PC_TO_PREFIX}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/dnc.pc.in"
               "${PROJECT_BINARY_DIR}/dnc.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/dnc.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

set(CPACK_PACKAGE_NAME dnc)
set(CPACK_PACKAGE_VENDOR "dnc developers")
set(CPACK_PACKAGE_CONTACT "dnc developers <dnc@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "read and write the .dnc cipher-text format")
set(CPACK_PACKAGE_DESCRIPTION
    "dnc, dnc-encrypt and dnc-decrypt write and read .dnc files, an\n\
RSA-style cipher on 24-bit blocks printed as lowercase hexadecimal tokens.\n\
The package also holds the library: static for C++ and C, shared\n\
(libdnc.so.2) for its C interface, its headers, and CMake and pkg-config\n\
files for linking it. The format gives no secrecy: the key can be\n\
recovered from any .dnc file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
