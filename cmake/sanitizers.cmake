# SPDX-License-Identifier: MIT
# The sanitizer flags, carried by one interface target that every target of
# the project links (as it links project_warnings). AddressSanitizer and
# UndefinedBehaviorSanitizer; any report aborts the process so a test cannot
# pass over it. A target that must stay uninstrumented (the fault-injection
# preload library) simply does not link it.
add_library(project_sanitizers INTERFACE)
if(CHARSHIFT_SANITIZE)
  target_compile_options(project_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(project_sanitizers INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
