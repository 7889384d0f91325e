# Windows pieces of the programs: version information in each exe, and the
# window's icon, rendered from its SVG.

# Adds a version resource to target; with ICON, the .ico file it shows.
function(ulmare_windows_resource target description)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "" "ICON" "" ${ARGN})
  set(ULMARE_RC_NAME "${target}")
  set(ULMARE_RC_DESCRIPTION "${description}")
  set(ULMARE_RC_ICON_LINE "")
  # The application manifest: execution level, Windows versions, long paths, DPI.
  set(ULMARE_RC_MANIFEST "${PROJECT_SOURCE_DIR}/packaging/windows/ulmare.manifest")
  if(R_ICON)
    file(TO_CMAKE_PATH "${R_ICON}" _icon)
    set(ULMARE_RC_ICON_LINE "1 ICON \"${_icon}\"")
  endif()
  set(_rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows_resource.rc.in" "${_rc}" @ONLY)
  target_sources(${target} PRIVATE "${_rc}")
  set_source_files_properties("${_rc}" PROPERTIES OBJECT_DEPENDS "${ULMARE_RC_MANIFEST};${R_ICON}")
endfunction()
