# The Debian package zemvar-artnet-updater_<version>_<arch>.deb, made by
# CPack's DEB generator from what `cmake --install` puts under /usr:
#   cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARTNET_BUILD_TESTS=OFF
#   cmake --build build-package && cpack --config build-package/CPackConfig.cmake -G DEB
# (scripts/package does this with Debian's build flags). Its Depends come
# from the shared libraries the programs link (dpkg-shlibdeps).

set(ARTNET_PACKAGE_MAINTAINER "Zemvar <support@zemvar.com>" CACHE STRING
    "The Maintainer field of the Debian package: a name and a mail address")
set(ARTNET_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR})

# Debian's changelog and copyright, which only the package carries in its
# document folder (Debian Policy 12.5 and 12.7; changelog.gz, as a native
# package's, its version having no Debian revision): compress-docs.cmake
# puts them there. The date is the build's, or SOURCE_DATE_EPOCH's when set, so
# that a rebuild is the same package.
string(TIMESTAMP ARTNET_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${ARTNET_DEBIAN_DIR}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
configure_file(${ARTNET_DEBIAN_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
set(CPACK_ARTNET_DEBIAN_DOCS ${CMAKE_CURRENT_BINARY_DIR}/changelog ${CMAKE_CURRENT_BINARY_DIR}/copyright)
set(CPACK_ARTNET_DOCDIR ${ARTNET_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zemvar-artnet-updater)
set(CPACK_PACKAGE_VENDOR Zemvar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ARTNET_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ARTNET_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# man finds the pages and help2man's output needs groff to show them; the
# udev rule needs udev (and logind's seat handling, as systemd ships it).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, man-db, bash-completion")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for Zemvar Art-Net nodes over USB DFU")
# The long description: CPack puts the summary before it as the synopsis,
# indents its lines and turns the empty one into " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Writes new firmware into Zemvar's Art-Net nodes (DMX lighting interfaces
built on STM32 microcontrollers) over USB, while the node runs its DfuSe
bootloader or switches into it.

The window, artnet-updater, scans for a node, checks a DfuSe .dfu file,
erases the sectors the image replaces, writes and verifies it and starts
the new firmware. The command-line tool, artnet-dfu, does the same from a
shell, flashes many nodes at once in the workshop and lists the Art-Net
nodes on the network. A udev rule gives the user at the seat access to
nodes in DFU mode and to nodes that offer a DFU run-time interface.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${ARTNET_DEBIAN_DIR}/postinst ${ARTNET_DEBIAN_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's own documents, and its manual pages compressed (Debian
# Policy 12.1), which `cmake --install` leaves as they are.
set(CPACK_PRE_BUILD_SCRIPTS ${ARTNET_DEBIAN_DIR}/compress-docs.cmake)
include(CPack)
