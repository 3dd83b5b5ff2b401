# SPDX-License-Identifier: MIT
# The message package "charshiftmsg": the bundle sources compiled at build
# time into one common-data package, linked into charshift_core as a C++
# array. An edited source rebuilds the package and what links it, nothing
# else. The raw bytes land beside the array for inspection.
set(message_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/messages/root.txt
  ${CMAKE_CURRENT_SOURCE_DIR}/messages/fr.txt)
set(message_package_source ${CMAKE_CURRENT_BINARY_DIR}/charshiftmsg_package.cpp)
set(message_package_binary ${CMAKE_CURRENT_BINARY_DIR}/charshiftmsg.dat)

add_custom_command(
  OUTPUT ${message_package_source} ${message_package_binary}
  COMMAND bundle_compiler
    --package charshiftmsg
    --symbol charshiftmsg_package
    --output ${message_package_source}
    --binary ${message_package_binary}
    ${message_sources}
  DEPENDS bundle_compiler ${message_sources}
  COMMENT "Compiling the message package charshiftmsg"
  VERBATIM)

target_sources(charshift_core PRIVATE ${message_package_source})
