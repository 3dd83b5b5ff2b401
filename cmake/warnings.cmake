# SPDX-License-Identifier: MIT
# One warning list for every target of the project.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
# clang's -Wconversion also takes in -Wsign-conversion, which gcc's does not;
# ICU's UTF-16 macros (U16_GET_SUPPLEMENTARY and its kin) mix int and
# UChar32 in ways only that part flags, so the fuzzing build (clang) keeps
# the same list as the others.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(project_warnings INTERFACE -Wno-sign-conversion)
endif()
if(CHARSHIFT_WERROR)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()
