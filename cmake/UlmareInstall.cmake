# Helpers for the install rules that each folder keeps beside its targets.

# A hand-written manual page (roff) next to the code, installed compressed to
# its section's folder, as Debian expects; not on Windows.
function(ulmare_install_man_page page)
  # Windows has no manual pages: the programs' --help says the same.
  if(WIN32)
    return()
  endif()
  get_filename_component(_name "${page}" NAME)
  string(REGEX MATCH "[0-9]$" _section "${_name}")
  set(_gz "${CMAKE_CURRENT_BINARY_DIR}/${_name}.gz")
  add_custom_command(OUTPUT "${_gz}"
    COMMAND gzip -9 -n -c "${CMAKE_CURRENT_SOURCE_DIR}/${page}" > "${_gz}"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${page}"
    COMMENT "Compressing manual page ${_name}" VERBATIM)
  add_custom_target(man_${_name} ALL DEPENDS "${_gz}")
  install(FILES "${_gz}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${_section}")
endfunction()
