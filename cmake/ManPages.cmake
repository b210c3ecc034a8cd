# Man pages: data/man/<name>.<section>.scd, with @PROJECT_VERSION@ filled in, turned into roff by
# scdoc and compressed as Debian keeps them. A new program adds its page with one line beside its
# install(), such as gp_man_page(glimmerpane-thumb 1).
find_program(GP_SCDOC scdoc REQUIRED)
find_program(GP_GZIP gzip REQUIRED)

function(gp_man_page name section)
  set(source ${PROJECT_SOURCE_DIR}/data/man/${name}.${section}.scd)
  set(configured ${PROJECT_BINARY_DIR}/man/${name}.${section}.scd)
  set(page ${PROJECT_BINARY_DIR}/man/${name}.${section})
  configure_file(${source} ${configured} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${GP_SCDOC} < ${configured} > ${page}
    COMMAND ${GP_GZIP} -9nf ${page}
    DEPENDS ${configured}
    COMMENT "Man page ${name}(${section})")
  add_custom_target(gp_man_${name} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
