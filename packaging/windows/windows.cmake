# Windows: the programs' version and icon resources, and the install tree
# that scripts/windows packs into a zip and an installer. The tree is flat, as
# Windows programs expect: both programs, the Qt, libusb and compiler runtime
# DLLs, Qt's platform and style plugins in their folders, qt.conf, the user
# documents (the README beside the programs, docs\ with the documents and
# screenshots it links to) and the licence texts. Install with CMAKE_INSTALL_BINDIR=. for that layout.

set(ARTNET_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(artnet_windows_resources target description)
  set(ARTNET_RC_NAME ${target})
  set(ARTNET_RC_DESCRIPTION "${description}")
  set(ARTNET_RC_ICON "${ARTNET_WINDOWS_DIR}/com.zemvar.ArtnetUpdater.ico")
  configure_file(${ARTNET_WINDOWS_DIR}/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARTNET_RC_ICON})
endfunction()

artnet_windows_resources(artnet-updater "Zemvar Artnet Firmware Updater")
artnet_windows_resources(artnet-dfu "Zemvar Artnet Firmware Updater command-line tool")

set(dest ${CMAKE_INSTALL_BINDIR})
get_filename_component(qt_prefix "${Qt5_DIR}/../../.." ABSOLUTE)
install(FILES
    $<TARGET_FILE:Qt5::Core> $<TARGET_FILE:Qt5::Gui> $<TARGET_FILE:Qt5::Widgets> $<TARGET_FILE:Qt5::Network>
    ${LIBUSB_PREFIX}/bin/libusb-1.0.dll
    ${ARTNET_WINDOWS_RUNTIME_DLLS}
    ${ARTNET_WINDOWS_DIR}/qt.conf
    ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${dest})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${dest}/docs)
install(FILES ${qt_prefix}/plugins/platforms/qwindows.dll DESTINATION ${dest}/platforms)
install(FILES ${qt_prefix}/plugins/styles/qwindowsvistastyle.dll DESTINATION ${dest}/styles)

# Licences: the texts scripts/lib/windows-deps.sh took from the Debian sources
# of Qt and libusb, and Debian's copyright files of the compiler runtime.
configure_file(${ARTNET_WINDOWS_DIR}/LICENSES.txt.in ${CMAKE_CURRENT_BINARY_DIR}/LICENSES.txt @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LICENSES.txt DESTINATION ${dest}/licences)
install(DIRECTORY ${qt_prefix}/licences/ ${LIBUSB_PREFIX}/licences/
  DESTINATION ${dest}/licences PATTERN .complete EXCLUDE)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright
  DESTINATION ${dest}/licences RENAME gcc-runtime-copyright.txt)
install(FILES /usr/share/doc/mingw-w64-common/copyright
  DESTINATION ${dest}/licences RENAME mingw-w64-runtime-copyright.txt)
