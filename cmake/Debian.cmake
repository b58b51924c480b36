# cpack -G DEB: three packages, split as Debian splits a library.
#
#   libwp4host1      LIBDIR/libwp4host.so.1*, LIBDIR/wp4filter/wp4filter.so
#                    (the module is found relative to the kit, and shares its
#                    release: both are the filter of this build)
#   libwp4host-dev   the headers, the libwp4host.so link, pkg-config, the
#                    CMake package, README and examples
#   wp4              the command, its manual page and bash completion
#
# Each has its copyright file and changelog in /usr/share/doc/PACKAGE/
# (installed for the packages only: EXCLUDE_FROM_ALL files of the
# components, which a component install such as cpack's takes), binaries
# stripped, the manual page compressed. Depends come from dpkg-shlibdeps;
# the kit's shlibs entry from cpack (libwp4host 1 libwp4host1 (>= VERSION));
# the ldconfig trigger from the triggers file (the dynamic linker's cache
# follows the kit in and out).
# tests/install_test.sh runs lintian on the packages, then installs, runs
# and purges them.
set(WP4_MAINTAINER "wp4filter maintainers <maintainers@users.noreply.c-seed-47c47bf0.example>"
  CACHE STRING "The Debian packages' Maintainer")

set(_deb ${PROJECT_BINARY_DIR}/debian)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
string(STRIP "${_license}" _license)
# DEP-5: the text indented by one space, an empty line as " .".
string(REPLACE "\n\n" "\n.\n" _license "${_license}")
string(REPLACE "\n" "\n " _license "${_license}")
set(WP4_LICENSE_TEXT " ${_license}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${_deb}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${_deb}/changelog @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
# gzip -n: no name or time in the header, so the same build gives the same bytes.
add_custom_command(OUTPUT ${_deb}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9n -c ${_deb}/changelog > ${_deb}/changelog.gz
  DEPENDS ${_deb}/changelog)
add_custom_target(wp4_debian_changelog ALL DEPENDS ${_deb}/changelog.gz)
file(WRITE ${_deb}/triggers "activate-noawait ldconfig\n")

set(_packages lib libwp4host1 dev libwp4host-dev cli wp4)
while(_packages)
  list(POP_FRONT _packages _component _name)
  string(TOUPPER ${_component} _C)
  set(CPACK_DEBIAN_${_C}_PACKAGE_NAME ${_name})
  install(FILES ${_deb}/copyright ${_deb}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_name}
    COMPONENT ${_component} EXCLUDE_FROM_ALL)
endwhile()

set(CPACK_PACKAGE_NAME wp4filter)
set(CPACK_PACKAGE_VENDOR "wp4filter")
set(CPACK_PACKAGE_CONTACT "${WP4_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev cli)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE wp4filter)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS lib)

set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${_deb}/triggers)
# cpack also writes a postinst and a postrm that run ldconfig, for any
# library under /usr/lib; Debian leaves that to the trigger, and lintian
# flags the calls: the library's package is packed again without them.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/repack.cmake)
set(CPACK_DEBIAN_LIB_DESCRIPTION "WordPerfect 4 document filter and its C++ host kit (library)
The loadable filter module reads WordPerfect 4 documents for a host that
loads it through its C interface, reporting characters, attributes,
margins, tabs, spacing, headers, footers and notes.
.
This package holds the module and libwp4host, the C++ host kit: file
objects, the filter built in or loaded, a reader that delivers a document
to a program's sink, bookmarks, an identifier, and converters to text,
HTML, Markdown, pandoc JSON, OpenDocument Text and Office Open XML.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "WordPerfect 4 document filter and its C++ host kit (development files)
The headers of the filter's C interface and of the host kit
(include/wp4filter/), the libwp4host.so link, pkg-config files (wp4filter
for the kit, wp4filter-module for C hosts that load the module), the CMake
package (find_package(wp4filter): wp4filter::wp4host), and examples of a C
and a C++ host.")

set(CPACK_DEBIAN_CLI_PACKAGE_SECTION text)
set(CPACK_DEBIAN_CLI_DESCRIPTION "convert WordPerfect 4 documents to text, HTML, Markdown, ODT and DOCX
The wp4 command converts WordPerfect 4 documents, one at a time or whole
trees in parallel, to UTF-8 text, HTML, GitHub-flavoured Markdown, pandoc
JSON, OpenDocument Text, Office Open XML and (through LibreOffice) PDF/A,
with a fidelity report per file. It also identifies documents, shows them
in a terminal pager, traces the filter and indexes paragraphs.")
include(CPack)
