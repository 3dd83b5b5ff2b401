# SPDX-License-Identifier: MIT
# One warning list for every target of the project.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
if(CHARSHIFT_WERROR)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()
