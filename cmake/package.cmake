# SPDX-License-Identifier: MIT
# `make deb`: a Debian package of whatever `cmake --install` installs.

# The maintainer is whoever builds the package: git's identity, else Debian's
# DEBFULLNAME and DEBEMAIL, else the author of the commit being packaged (a
# fresh clone on a machine without a git identity). Without any, cpack stops
# and asks for one.
find_package(Git QUIET)
foreach(field name email)
  set(maintainer_${field})
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.${field}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE maintainer_${field} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endforeach()
if(maintainer_name STREQUAL "" AND DEFINED ENV{DEBFULLNAME})
  set(maintainer_name "$ENV{DEBFULLNAME}")
endif()
if(maintainer_email STREQUAL "" AND DEFINED ENV{DEBEMAIL})
  set(maintainer_email "$ENV{DEBEMAIL}")
endif()
if(GIT_FOUND AND (maintainer_name STREQUAL "" OR maintainer_email STREQUAL ""))
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%an
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE maintainer_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ae
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE maintainer_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT maintainer_name STREQUAL "" AND NOT maintainer_email STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer_name} <${maintainer_email}>")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME charshift)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text converters between character encodings")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "charshift converts text from any character encoding that ICU knows to any"
  "other, passing it through a transliteration on the way (by default the"
  "compatibility decomposition NFKD). It can add or remove a byte order mark,"
  "choose what happens to characters that cannot be converted, report"
  "conversion failures with their byte position, and list the encodings with"
  "their aliases and the transliterators."
  ""
  "utf16to8 converts a UTF-16BE file to UTF-8.")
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
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The copyright file and changelog.Debian.gz go into the package only. The
# changelog's one entry is dated by the commit packaged, so that a rebuild of
# the same commit gives the same bytes.
set(package_date)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%aD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE package_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(package_date STREQUAL "")
  string(TIMESTAMP package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/install-docs.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/install-docs.cmake @ONLY)
set(CPACK_INSTALL_SCRIPTS ${PROJECT_BINARY_DIR}/packaging/install-docs.cmake)

# cpack runs the preinstall target first, which would otherwise build the
# whole tree; `make deb` has built it already, and a test that packs the tree
# must not start a build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

include(CPack)
