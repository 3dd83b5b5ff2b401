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

# ThreadSanitizer, for the tests of the engine's worker threads; it cannot be
# combined with AddressSanitizer. Any report fails the run (TSan exits with
# 66 after one; `make test-tsan` ends it at the first). ICU is not
# instrumented, so its own memory accesses are not seen.
if(CHARSHIFT_TSAN)
  if(CHARSHIFT_SANITIZE)
    message(FATAL_ERROR "CHARSHIFT_TSAN and CHARSHIFT_SANITIZE cannot be combined")
  endif()
  target_compile_options(project_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(project_sanitizers INTERFACE -fsanitize=thread)
endif()
