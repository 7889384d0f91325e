# The Windows installer (NSIS, packaging/windows/NSIS.template.in) and portable
# zip, built by scripts/package-windows: the three programs in bin/ with the
# DLLs they load (Qt's, QtKeychain's, the compiler's runtime) and Qt's Windows
# platform and style plugins, all stripped, then signed when a certificate is
# given (windows_sign.cmake); the licences and notices of all of it.

# Qt looks for plugins under its build-time prefix too, a path that means
# nothing on the user's PC and that another user could create: only bin/.
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/qt.conf" "[Paths]\nPrefix = .\nPlugins = .\n")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/qt.conf" DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . RENAME LICENSE.txt)
# What else is shipped, under which licence, and where its exact sources are.
install(FILES windows/THIRD-PARTY-NOTICES.txt DESTINATION .)
install(DIRECTORY windows/licenses/ DESTINATION licenses)
# The exact source packages the cross build's Qt and libraries were built from
# (scripts/setup-windows writes the list); the Debian copyright files of the
# compiler's runtime and of zlib, as the build machine has them.
set(ULMARE_WIN_SOURCES "" CACHE FILEPATH "List of the source packages of the Windows libraries (SOURCES.txt)")
if(ULMARE_WIN_SOURCES)
  install(FILES "${ULMARE_WIN_SOURCES}" DESTINATION . RENAME SOURCES.txt)
endif()
foreach(_package mingw-w64-common gcc-mingw-w64-base libz-mingw-w64)
  if(EXISTS "/usr/share/doc/${_package}/copyright")
    install(FILES "/usr/share/doc/${_package}/copyright" DESTINATION licenses RENAME "${_package}.copyright.txt")
  endif()
endforeach()

# The folders the DLLs come from: Qt's, QtKeychain's, the compiler's.
# (Imported targets belong to the folder that found them.)
find_package(Qt6Keychain REQUIRED)
get_target_property(_keychain_dll Qt6Keychain::Qt6Keychain IMPORTED_LOCATION_RELEASE)
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-libgcc-file-name
                OUTPUT_VARIABLE _libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(_gcc_dir "${_libgcc}" DIRECTORY)
get_filename_component(_keychain_dir "${_keychain_dll}" DIRECTORY)
# The cross tools by their prefixed names; a native build (MSYS2) has them plain.
find_program(ULMARE_WIN_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)
find_program(ULMARE_WIN_STRIP NAMES x86_64-w64-mingw32-strip strip REQUIRED)

include("${CMAKE_CURRENT_SOURCE_DIR}/windows_style_plugin.cmake")
ulmare_windows_style_plugin(_style_plugin)
install(FILES "$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>" DESTINATION "${CMAKE_INSTALL_BINDIR}/platforms")
install(FILES "$<TARGET_FILE:${_style_plugin}>" DESTINATION "${CMAKE_INSTALL_BINDIR}/styles")
install(CODE "
  set(ULMARE_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(ULMARE_PROGRAMS \"$<TARGET_FILE_NAME:ulmare-upgrade>;$<TARGET_FILE_NAME:ulmare-cli>;$<TARGET_FILE_NAME:ulmare-modem-sim>\")
  set(ULMARE_PLUGINS \"platforms/$<TARGET_FILE_NAME:Qt6::QWindowsIntegrationPlugin>;styles/$<TARGET_FILE_NAME:${_style_plugin}>\")
  set(ULMARE_DLL_DIRS \"$<TARGET_FILE_DIR:Qt6::Core>;${_keychain_dir};${_gcc_dir};/usr/x86_64-w64-mingw32/lib\")
  set(ULMARE_OBJDUMP \"${ULMARE_WIN_OBJDUMP}\")
  set(ULMARE_STRIP \"${ULMARE_WIN_STRIP}\")
")
install(SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/windows_runtime.cmake")

set(CPACK_GENERATOR NSIS ZIP)
# Values reach CPack as they are written here (quotes and backslashes included).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ulmare-upgrade)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Ulmare team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ulmare Firmware Upgrade Utility")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Ulmare Firmware Upgrade Utility")
set(CPACK_PACKAGE_FILE_NAME "ulmare-upgrade-${PROJECT_VERSION}-windows-x64")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
# The installer's script is ours (packaging/windows/NSIS.template.in): a
# 64-bit installer that checks what it does; CPack fills in the files.
set(CPACK_MODULE_PATH "${CMAKE_CURRENT_SOURCE_DIR}/windows")
# One key for every version, so that a newer installer finds and removes an older one.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ulmare-upgrade)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON "${CMAKE_BINARY_DIR}/app/ulmare-upgrade.ico")
set(CPACK_NSIS_MUI_UNIICON "${CMAKE_BINARY_DIR}/app/ulmare-upgrade.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\ulmare-upgrade.exe")
set(CPACK_NSIS_DISPLAY_NAME "Ulmare Firmware Upgrade Utility")
set(CPACK_NSIS_PACKAGE_NAME "Ulmare Firmware Upgrade Utility")
set(CPACK_ULMARE_FIREWALL_RULE "Ulmare Firmware Upgrade Utility")
# Signing, when ULMARE_SIGN_PKCS12 names a certificate: the programs and DLLs
# once staged, the uninstaller and the installer once NSIS has written them.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/windows_sign.cmake")
set(CPACK_ULMARE_SIGN_COMMAND "\"${CMAKE_COMMAND}\" -P \"${CMAKE_CURRENT_SOURCE_DIR}/windows_sign.cmake\"")
include(CPack)
