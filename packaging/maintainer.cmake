# SPDX-License-Identifier: MIT
# The maintainer both packages name, as the control file of a Debian source
# package does, so that two builds of one commit give the same packages.
# DEBFULLNAME and DEBEMAIL, Debian's variables for a packager's identity,
# replace the name and the address when they are set (read by cpack, so when
# `make deb` packs, not only when build/deb was configured).
set(package_maintainer_name "The charshift authors")
set(package_maintainer_email "maintainers@users.noreply.c-seed-277916be.example")
if(NOT "$ENV{DEBFULLNAME}" STREQUAL "")
  set(package_maintainer_name "$ENV{DEBFULLNAME}")
endif()
if(NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(package_maintainer_email "$ENV{DEBEMAIL}")
endif()
set(package_maintainer "${package_maintainer_name} <${package_maintainer_email}>")
