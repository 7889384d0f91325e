# The Windows installer (NSIS) and portable zip, built by scripts/package-windows:
# the three programs in bin/ with the DLLs they load (Qt's, QtKeychain's, the
# compiler's runtime) and Qt's Windows platform and style plugins, all
# stripped; a Start-menu entry for the window; an inbound firewall rule for the
# window and the CLI, removed on uninstall.

# Qt looks for plugins under its build-time prefix too, a path that means
# nothing on the user's PC and that another user could create: only bin/.
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/qt.conf" "[Paths]\nPrefix = .\nPlugins = .\n")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/qt.conf" DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . RENAME LICENSE.txt)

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

install(FILES "$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>" DESTINATION "${CMAKE_INSTALL_BINDIR}/platforms")
install(FILES "$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>" DESTINATION "${CMAKE_INSTALL_BINDIR}/styles")
install(CODE "
  set(ULMARE_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(ULMARE_PROGRAMS \"$<TARGET_FILE_NAME:ulmare-upgrade>;$<TARGET_FILE_NAME:ulmare-cli>;$<TARGET_FILE_NAME:ulmare-modem-sim>\")
  set(ULMARE_PLUGINS \"platforms/$<TARGET_FILE_NAME:Qt6::QWindowsIntegrationPlugin>;styles/$<TARGET_FILE_NAME:Qt6::QWindowsVistaStylePlugin>\")
  set(ULMARE_DLL_DIRS \"$<TARGET_FILE_DIR:Qt6::Core>;${_keychain_dir};${_gcc_dir};/usr/x86_64-w64-mingw32/lib\")
  set(ULMARE_OBJDUMP \"${ULMARE_WIN_OBJDUMP}\")
  set(ULMARE_STRIP \"${ULMARE_WIN_STRIP}\")
")
install(SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/windows_runtime.cmake")

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME ulmare-upgrade)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Ulmare team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ulmare Firmware Upgrade Utility")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Ulmare Firmware Upgrade Utility")
set(CPACK_PACKAGE_FILE_NAME "ulmare-upgrade-${PROJECT_VERSION}-windows-x64")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
# The programs are 64-bit: Program Files, not Program Files (x86).
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON "${CMAKE_BINARY_DIR}/app/ulmare-upgrade.ico")
set(CPACK_NSIS_MUI_UNIICON "${CMAKE_BINARY_DIR}/app/ulmare-upgrade.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\ulmare-upgrade.exe")
set(CPACK_NSIS_DISPLAY_NAME "Ulmare Firmware Upgrade Utility")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The Start-menu entry: the window, with the icon of its exe.
set(CPACK_PACKAGE_EXECUTABLES "ulmare-upgrade" "Ulmare Firmware Upgrade Utility")
# Active-mode FTP: the modem connects back to the program for each file. Only
# from the local subnet, where modems are, and only to these two programs.
set(_rule "Ulmare Firmware Upgrade Utility")
set(_netsh "nsExec::ExecToLog '\\\"$SYSDIR\\\\netsh.exe\\\" advfirewall firewall")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  ${_netsh} delete rule name=\\\"${_rule}\\\"'
  ${_netsh} add rule name=\\\"${_rule}\\\" dir=in action=allow protocol=TCP remoteip=localsubnet program=\\\"$INSTDIR\\\\bin\\\\ulmare-upgrade.exe\\\" enable=yes'
  ${_netsh} add rule name=\\\"${_rule}\\\" dir=in action=allow protocol=TCP remoteip=localsubnet program=\\\"$INSTDIR\\\\bin\\\\ulmare-cli.exe\\\" enable=yes'
")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  ${_netsh} delete rule name=\\\"${_rule}\\\"'
")
include(CPack)
