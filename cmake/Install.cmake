# Installing: the command, the module, the host kit as a shared library,
# the headers, a pkg-config file, a CMake package, and a Debian package
# (cpack -G DEB). Where each file goes:
#
#   bin/wp4                          the command (its kit and filter linked in)
#   LIBDIR/libwp4host.so.SOVERSION   the host kit, with the built-in filter
#   LIBDIR/wp4filter/wp4filter.so    the loadable module: a plug-in, not a
#                                    library to link, so not in LIBDIR itself
#                                    (the linker and ldconfig never see it)
#   include/wp4filter.h, wp4host.hpp, wp4structure.hpp, wp4layout.hpp
#   LIBDIR/pkgconfig/wp4filter.pc
#   LIBDIR/cmake/wp4filter/          find_package(wp4filter)
#   share/man/man1/wp4.1             the manual page
#   share/bash-completion/completions/wp4
#
# LIBDIR is lib/<multiarch> (lib/x86_64-linux-gnu) where the compiler names
# a multiarch triplet, whatever the prefix, so a temporary prefix looks like
# /usr. Programs and the kit find the module relative to themselves
# (Filter::ModuleDirectory), so an installed tree may move.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (lib/<multiarch>)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The kit's ABI version: raise it whenever a change to wp4host.hpp or
# wp4structure.hpp breaks programs built against an earlier libwp4host.
set(WP4HOST_SOVERSION 0)
set(WP4_MODULE_DIR "${CMAKE_INSTALL_LIBDIR}/wp4filter")

# Where the module is, relative to a program in bin/ (the static kit) and
# to the shared kit in LIBDIR.
file(RELATIVE_PATH _from_bin /${CMAKE_INSTALL_BINDIR} /${WP4_MODULE_DIR})
file(RELATIVE_PATH _from_lib /${CMAKE_INSTALL_LIBDIR} /${WP4_MODULE_DIR})
target_compile_definitions(wp4host PRIVATE WP4HOST_MODULE_DIR_FROM_BIN="${_from_bin}")

# A sanitized build is for running the tests, never for installing: it has
# no install rules, and the shared kit is not built a second time for it.
if(WP4_SANITIZE)
  return()
endif()

# The installed kit: the same sources as the static wp4host the project's
# own programs link, built once more as position-independent code with the
# filter's objects, so Filter::BuiltIn() works in any program that links it.
get_target_property(_kit_sources wp4host SOURCES)
get_target_property(_kit_dir wp4host SOURCE_DIR)
set(_kit_files)
foreach(_src IN LISTS _kit_sources)
  cmake_path(ABSOLUTE_PATH _src BASE_DIRECTORY ${_kit_dir})
  list(APPEND _kit_files ${_src})
endforeach()
add_library(wp4host_shared SHARED ${_kit_files} $<TARGET_OBJECTS:wp4filter_objects>)
target_compile_definitions(wp4host_shared PRIVATE $<TARGET_PROPERTY:wp4host,COMPILE_DEFINITIONS>
  WP4HOST_MODULE_DIR_FROM_LIB="${_from_lib}")
target_include_directories(wp4host_shared PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(wp4host_shared PRIVATE ${CMAKE_DL_LIBS} PkgConfig::LIBZIP)
set_target_properties(wp4host_shared PROPERTIES
  OUTPUT_NAME wp4host EXPORT_NAME wp4host
  VERSION ${PROJECT_VERSION} SOVERSION ${WP4HOST_SOVERSION})

install(TARGETS wp4 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS wp4filter LIBRARY DESTINATION ${WP4_MODULE_DIR})
install(TARGETS wp4host_shared EXPORT wp4filterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/wp4filter.h ${PROJECT_SOURCE_DIR}/include/wp4host.hpp
  ${PROJECT_SOURCE_DIR}/include/wp4structure.hpp
  ${PROJECT_SOURCE_DIR}/include/wp4layout.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The manual page and the bash completion (man/), where man(1) and
# bash-completion look for them under the prefix.
install(FILES ${PROJECT_BINARY_DIR}/man/wp4.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/man/wp4.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME wp4)

# pkg-config: the prefix is found from the .pc file's own place.
file(RELATIVE_PATH WP4_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" WP4_PC_TO_PREFIX "${WP4_PC_TO_PREFIX}")
set(CMAKE_DL_LIBS_PC "")
foreach(_lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND CMAKE_DL_LIBS_PC " -l${_lib}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/wp4filter.pc.in ${PROJECT_BINARY_DIR}/wp4filter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/wp4filter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The CMake package: wp4filter::wp4host, and WP4FILTER_MODULE (the module's
# path) for hosts that load it.
set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/wp4filter)
install(EXPORT wp4filterTargets NAMESPACE wp4filter:: DESTINATION ${_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/wp4filterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/wp4filterConfig.cmake INSTALL_DESTINATION ${_cmake_dir}
  PATH_VARS WP4_MODULE_DIR)
# 0.x: a new minor version may break the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/wp4filterConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/wp4filterConfig.cmake ${PROJECT_BINARY_DIR}/wp4filterConfigVersion.cmake
  DESTINATION ${_cmake_dir})

# cpack -G DEB: one package; dpkg-shlibdeps computes Depends from the
# installed binaries, and the kit's shlibs entry is generated with it.
set(CPACK_PACKAGE_NAME wp4filter)
set(CPACK_PACKAGE_VENDOR "wp4filter")
set(CPACK_PACKAGE_CONTACT "wp4filter maintainers <wp4filter@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WordPerfect 4 document filter, host kit and the wp4 command")
set(CPACK_PACKAGE_DESCRIPTION
  "A loadable document filter for WordPerfect 4 files with a C interface, a C++ host kit\nand the wp4 command, which converts documents to text and HTML.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
include(CPack)

# The install test: the installed tree alone builds and runs both embedding
# examples, and the package installs and purges cleanly.
if(WP4_BUILD_TESTS)
  add_test(NAME install_tree
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
            ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
  set_tests_properties(install_tree PROPERTIES LABELS install)
endif()
