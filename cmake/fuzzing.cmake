# SPDX-License-Identifier: MIT
# The fuzzing configuration: every target built with libFuzzer's coverage
# hooks and with AddressSanitizer and UndefinedBehaviorSanitizer, so a report
# stops the run and leaves the input behind. The flags ride on
# project_sanitizers (cmake/sanitizers.cmake). Needs clang.
if(CHARSHIFT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CHARSHIFT_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  target_compile_options(project_sanitizers INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(project_sanitizers INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
