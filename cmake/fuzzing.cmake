# SPDX-License-Identifier: MIT
# The fuzzing configuration: every library built with libFuzzer's coverage
# hooks and with AddressSanitizer and UndefinedBehaviorSanitizer, so a report
# stops the run and leaves the input behind. Needs clang.
if(CHARSHIFT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CHARSHIFT_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
