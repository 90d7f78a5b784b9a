# Man pages are installed compressed (gzip -9n: the best compression, no name or time in the
# header), as man reads them and as Debian's policy has them: share/man/man1/NAME.1.gz.
find_program(QM_GZIP gzip REQUIRED)

# The program `owner` the page describes depends on it, so that a build of the program alone
# (as the thread-sanitizer run makes) can still be installed.
function(qm_install_man_page owner page)
  get_filename_component(name ${page} NAME)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${QM_GZIP} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${page} > ${compressed}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${page} VERBATIM)
  add_custom_target(man_${name} ALL DEPENDS ${compressed})
  add_dependencies(${owner} man_${name})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()
