# The Windows style plugin by what the Qt in use provides: Qt up to 6.6 has
# the "windowsvista" style, Qt 6.7 and later replaced it with "modernwindows"
# (which also holds the Windows 11 style). The cross build has the first,
# MSYS2's current Qt the second.
function(ulmare_windows_style_plugin out)
  foreach(_candidate Qt6::QModernWindowsStylePlugin Qt6::QWindowsVistaStylePlugin)
    if(TARGET ${_candidate})
      set(${out} ${_candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "This Qt has no Windows style plugin (neither QModernWindowsStylePlugin nor QWindowsVistaStylePlugin)")
endfunction()
