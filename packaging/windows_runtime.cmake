# Install step of the Windows package: copies into bin/ every DLL that the
# programs and plugins load from Qt's, QtKeychain's and the compiler's folders
# (the system's own stay out), found through their import tables, and strips
# them. A DLL of ours that is missing fails the install.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${ULMARE_OBJDUMP}")
set(_binaries)
foreach(f ${ULMARE_PROGRAMS} ${ULMARE_PLUGINS})
  list(APPEND _binaries "${ULMARE_BIN}/${f}")
endforeach()
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${_binaries}
  DIRECTORIES ${ULMARE_DLL_DIRS}
  # Ours: Qt, QtKeychain, the compiler's runtime. Everything else is the system's.
  PRE_INCLUDE_REGEXES "^[Qq][Tt]6" "^lib(gcc_s|stdc\\+\\+|winpthread)"
  PRE_EXCLUDE_REGEXES ".*"
  RESOLVED_DEPENDENCIES_VAR _dlls
  UNRESOLVED_DEPENDENCIES_VAR _missing)
if(_missing)
  message(FATAL_ERROR "DLLs not found in ${ULMARE_DLL_DIRS}: ${_missing}")
endif()
foreach(dll ${_dlls})
  get_filename_component(_name "${dll}" NAME)
  message(STATUS "Installing: ${ULMARE_BIN}/${_name}")
  file(COPY_FILE "${dll}" "${ULMARE_BIN}/${_name}")
  execute_process(COMMAND "${ULMARE_STRIP}" --strip-unneeded "${ULMARE_BIN}/${_name}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
foreach(f ${ULMARE_PLUGINS})
  execute_process(COMMAND "${ULMARE_STRIP}" --strip-unneeded "${ULMARE_BIN}/${f}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
