# SPDX-License-Identifier: MIT
# `make deb`: a Debian package of whatever `cmake --install` installs.

# Two packages: charshift (the programs, component Unspecified, which every
# install() without a component is part of) and charshift-cluster (component
# cluster, Python only).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME charshift)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified cluster)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME charshift)
set(CPACK_DEBIAN_CLUSTER_PACKAGE_NAME charshift-cluster)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description, its summary the first line. The summary of
# CPack's own (CPACK_PACKAGE_DESCRIPTION_SUMMARY) is left unset: CPack would
# put it before the description of every package.
string(JOIN "\n" CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
  "text converters between character encodings"
  "charshift converts text from any character encoding that ICU knows to any"
  "other, passing it through a transliteration on the way (by default the"
  "compatibility decomposition NFKD). It can add or remove a byte order mark,"
  "choose what happens to characters that cannot be converted, report"
  "conversion failures with their byte position, and list the encodings with"
  "their aliases and the transliterators."
  ""
  "utf16to8 converts a UTF-16BE file to UTF-8.")
string(JOIN "\n" CPACK_DEBIAN_CLUSTER_DESCRIPTION
  "convert a tree of files with charshift on a Dask cluster"
  "charshift-cluster converts every file of a folder, or a list of files, with"
  "charshift into a tree of the same shape, on the workers of a Dask cluster"
  "or on the CPUs of one machine. Small files are converted in batches, each"
  "output appears whole or not at all, the work of a worker lost is done"
  "again elsewhere, and a rerun converts only what is not yet converted. Each"
  "file that fails is reported with charshift's own message.")
# Debian's section for programs that convert and process text, beside
# character set converters of the same kind.
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The bash completion file does nothing without bash-completion, which loads it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
# Packaged by a Debian revision of its own (2.1-1), as a package of software
# kept outside Debian is: its changelog is then changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(package_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps names the packages of the libraries the programs link,
# ICU's (libicu72 on Debian 12) and the C and C++ runtimes, with the versions
# they need.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SHLIBDEPS ON)
# charshift-cluster is Python run by Debian's python3, and runs charshift.
set(CPACK_DEBIAN_CLUSTER_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_CLUSTER_PACKAGE_DEPENDS "charshift, python3, python3-distributed")
set(CPACK_DEBIAN_CLUSTER_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_CLUSTER_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_CLUSTER_PACKAGE_SECTION text)

# The maintainer (packaging/maintainer.cmake) is set again by cpack, which
# reads DEBFULLNAME and DEBEMAIL when it packs.
include(${PROJECT_SOURCE_DIR}/packaging/maintainer.cmake)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${package_maintainer}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/cpack-project.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack-project.cmake)

# The copyright file and changelog.Debian.gz go into the package only. The
# changelog's one entry is dated by the commit packaged, so that a rebuild of
# the same commit gives the same bytes.
find_package(Git QUIET)
set(package_date)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%aD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE package_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(package_date STREQUAL "")
  string(TIMESTAMP package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/install-docs.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/install-docs.cmake @ONLY)
set(CPACK_INSTALL_SCRIPTS ${PROJECT_BINARY_DIR}/packaging/install-docs.cmake)

# cpack runs the preinstall target first, which would otherwise build the
# whole tree; `make deb` has built it already, and a test that packs the tree
# must not start a build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

include(CPack)
