# Installing: the libraries and headers always (WP4_INSTALL); at the top
# level also the command, its manual page and completion, the examples, and
# the Debian packages (cpack -G DEB). Where each file goes (LIBDIR and the
# module directory: cmake/Layout.cmake):
#
#   bin/wp4                            the command (its kit and filter linked in)
#   LIBDIR/libwp4host.so.SOVERSION     the host kit, with the built-in filter
#   LIBDIR/wp4filter/wp4filter.so      the loadable module
#   include/wp4filter/wp4filter.h, wp4host.hpp, wp4structure.hpp, wp4layout.hpp
#   include/wp4filter.h, ...           the same under their old flat names, for
#                                      this release: each includes its new place
#   LIBDIR/pkgconfig/wp4filter.pc      the kit (C++, -lwp4host)
#   LIBDIR/pkgconfig/wp4filter-module.pc   the C interface alone, for hosts that
#                                      dlopen() the module
#   LIBDIR/cmake/wp4filter/            find_package(wp4filter)
#   share/man/man1/wp4.1.gz            the manual page
#   share/bash-completion/completions/wp4
#   share/doc/wp4filter/               README, examples/
#
# Components, the Debian packages they make: lib (libwp4host1: the kit and
# the module), dev (libwp4host-dev: headers, the .so link, pkg-config, the
# CMake package, the examples), cli (wp4: the command, its page, completion).
#
# A sanitized build is for running the tests, never for installing: it has
# no install rules.
if(WP4_SANITIZE)
  return()
endif()
include(CMakePackageConfigHelpers)

set_target_properties(wp4filter PROPERTIES EXPORT_NAME module)
install(TARGETS wp4filter EXPORT wp4filterTargets LIBRARY DESTINATION ${WP4_MODULE_DIR} COMPONENT lib)
install(TARGETS wp4host_shared EXPORT wp4filterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
list(TRANSFORM WP4_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/include/ OUTPUT_VARIABLE _headers)
install(FILES ${_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wp4filter COMPONENT dev)
# The old flat names: one line each, the header at its new place.
foreach(_h IN LISTS WP4_PUBLIC_HEADERS)
  file(WRITE ${PROJECT_BINARY_DIR}/flat/${_h}
    "/* ${_h} is now <wp4filter/${_h}>: this name goes in the next release. */\n#include \"wp4filter/${_h}\"\n")
  install(FILES ${PROJECT_BINARY_DIR}/flat/${_h} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
endforeach()

# pkg-config files, with canonical paths: written at install time for the
# prefix installed to (cmake --install --prefix, or /usr for cpack), so
# `pkg-config --variable=module` names the file itself and pkg-config can
# tell /usr/include for the system directory it is.
set(CMAKE_DL_LIBS_PC "")
foreach(_lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND CMAKE_DL_LIBS_PC " -l${_lib}")
endforeach()
# The prefix goes in at install time: the first pass leaves its reference.
set(WP4_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
foreach(_pc wp4filter wp4filter-module)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${_pc}.pc.in ${PROJECT_BINARY_DIR}/pc/${_pc}.pc.in @ONLY)
  install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/pc/${_pc}.pc.in\" \"${PROJECT_BINARY_DIR}/pc/${_pc}.pc\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
         FILES \"${PROJECT_BINARY_DIR}/pc/${_pc}.pc\")" COMPONENT dev)
endforeach()

# The CMake package: wp4filter::wp4host and wp4filter::module, and
# WP4FILTER_MODULE (the module's path) for hosts that load it.
set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/wp4filter)
install(EXPORT wp4filterTargets NAMESPACE wp4filter:: DESTINATION ${_cmake_dir} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/wp4filterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/wp4filterConfig.cmake INSTALL_DESTINATION ${_cmake_dir}
  PATH_VARS WP4_MODULE_DIR)
# 0.x: a new minor version may break the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/wp4filterConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/wp4filterConfig.cmake ${PROJECT_BINARY_DIR}/wp4filterConfigVersion.cmake
  DESTINATION ${_cmake_dir} COMPONENT dev)

if(NOT PROJECT_IS_TOP_LEVEL OR NOT WP4_BUILD_CLI)
  return()
endif()

install(TARGETS wp4 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.c ${PROJECT_SOURCE_DIR}/examples/kit_host.cpp
  ${PROJECT_SOURCE_DIR}/examples/sample.wp4 DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT dev)
# The manual page and the bash completion (man/), where man(1) and
# bash-completion look for them under the prefix.
install(FILES ${PROJECT_BINARY_DIR}/man/wp4.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${PROJECT_BINARY_DIR}/man/wp4.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME wp4 COMPONENT cli)

include(${CMAKE_CURRENT_LIST_DIR}/Debian.cmake)

# The install test: the installed tree alone builds and runs both embedding
# examples; the packages install, run and purge cleanly.
if(WP4_BUILD_TESTS)
  add_test(NAME install_tree
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
            ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
  set_tests_properties(install_tree PROPERTIES LABELS install TIMEOUT 600)
endif()
