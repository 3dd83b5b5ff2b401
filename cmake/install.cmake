# SPDX-License-Identifier: MIT
# What `cmake --install` puts on a system: the programs, their manual pages
# (compressed, as Debian keeps them) and the bash and zsh completions of
# charshift.
# utf16to8/CMakeLists.txt installs its own program.

if(TARGET charshift)
  install(TARGETS charshift)
endif()

set(man_pages)
foreach(page charshift.1 utf16to8.1)
  set(compressed ${PROJECT_BINARY_DIR}/docs/${page}.gz)
  # -n leaves the name and time out, so equal pages give equal bytes.
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/docs/${page} > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}
    VERBATIM)
  list(APPEND man_pages ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads a command's completion from a file named after it.
install(FILES ${PROJECT_SOURCE_DIR}/completion/charshift.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME charshift)

# Debian's zsh reads completion functions of packages from vendor-completions.
install(FILES ${PROJECT_SOURCE_DIR}/completion/_charshift
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

# `cmake --install --strip` strips as Debian's packaging does: besides the
# symbols and debug information, the compilers' identification notes
# (.comment, .note), which nothing reads at run time. It runs after both
# programs are installed, utf16to8/ being added before this file.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program charshift utf16to8)
      set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
      if(EXISTS \"\${path}\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note \"\${path}\"
          RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
          message(FATAL_ERROR \"strip \${path}: \${status}\")
        endif()
      endif()
    endforeach()
  endif()")
