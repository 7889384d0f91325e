# Authenticode signing of the Windows package, when a certificate is given:
#   ULMARE_SIGN_PKCS12         a .pfx/.p12 file with the certificate (and its
#                              chain) and the private key
#   ULMARE_SIGN_PASSWORD_FILE  a file holding that file's password (optional)
#   ULMARE_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server (default
#                              http://timestamp.digicert.com; "none" for no
#                              time-stamp: the signature then ends with the
#                              certificate)
# SHA-256 signatures, by osslsigncode (cross build) or signtool (a native
# build). Without ULMARE_SIGN_PKCS12 nothing is signed, and it says so.
#
# Two uses:
#   - CPack runs it before packing (CPACK_PRE_BUILD_SCRIPTS): every .exe and
#     .dll of the staged tree is signed;
#   - NSIS runs "cmake -P windows_sign.cmake FILE" for the uninstaller and the
#     installer once it has written them.

set(_description "Ulmare Firmware Upgrade Utility")

function(ulmare_sign_files)
  set(_pkcs12 "$ENV{ULMARE_SIGN_PKCS12}")
  if(_pkcs12 STREQUAL "")
    list(LENGTH ARGN _count)
    message(STATUS "Not signed (${_count} files): no certificate given (ULMARE_SIGN_PKCS12 is not set)")
    return()
  endif()
  if(NOT EXISTS "${_pkcs12}")
    message(FATAL_ERROR "ULMARE_SIGN_PKCS12 names no file: ${_pkcs12}")
  endif()
  set(_timestamp "$ENV{ULMARE_SIGN_TIMESTAMP_URL}")
  if(_timestamp STREQUAL "")
    set(_timestamp "http://timestamp.digicert.com")
  elseif(_timestamp STREQUAL "none")
    set(_timestamp "")
  endif()
  set(_password_file "$ENV{ULMARE_SIGN_PASSWORD_FILE}")

  find_program(_osslsigncode osslsigncode)
  find_program(_signtool signtool)
  foreach(_file IN LISTS ARGN)
    if(_osslsigncode)
      set(_command "${_osslsigncode}" sign -pkcs12 "${_pkcs12}" -h sha256 -n "${_description}")
      if(_password_file)
        list(APPEND _command -readpass "${_password_file}")
      endif()
      if(_timestamp)
        list(APPEND _command -ts "${_timestamp}")
      endif()
      # It writes a new file; a file signed before is signed anew.
      file(REMOVE "${_file}.signed")
      execute_process(COMMAND ${_command} -in "${_file}" -out "${_file}.signed"
                      RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
      if(_result EQUAL 0)
        file(RENAME "${_file}.signed" "${_file}")
      endif()
    elseif(_signtool)
      set(_command "${_signtool}" sign /fd SHA256 /f "${_pkcs12}" /d "${_description}")
      if(_password_file)
        file(STRINGS "${_password_file}" _password LIMIT_COUNT 1)
        list(APPEND _command /p "${_password}")
      endif()
      if(_timestamp)
        list(APPEND _command /tr "${_timestamp}" /td SHA256)
      endif()
      execute_process(COMMAND ${_command} "${_file}" RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
    else()
      message(FATAL_ERROR "A certificate is given but neither osslsigncode nor signtool is installed")
    endif()
    if(NOT _result EQUAL 0)
      file(REMOVE "${_file}.signed")
      message(FATAL_ERROR "Signing ${_file} failed:\n${_output}")
    endif()
  endforeach()
  list(LENGTH ARGN _count)
  if(_timestamp)
    message(STATUS "Signed ${_count} files, time-stamped by ${_timestamp}")
  else()
    message(STATUS "Signed ${_count} files, without a time-stamp")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND NOT CPACK_TEMPORARY_DIRECTORY)
  # cmake -P windows_sign.cmake FILE
  math(EXPR _last "${CMAKE_ARGC} - 1")
  ulmare_sign_files("${CMAKE_ARGV${_last}}")
else()
  file(GLOB_RECURSE _binaries LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*.exe" "${CPACK_TEMPORARY_DIRECTORY}/*.dll")
  list(SORT _binaries)
  ulmare_sign_files(${_binaries})
endif()
