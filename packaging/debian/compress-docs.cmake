# Run by CPack on the staged install tree before it packs it (the DEB
# generator stages under CPACK_TEMPORARY_INSTALL_DIRECTORY/usr): adds Debian's
# copyright and changelog to the document folder and compresses the manual
# pages and the changelog with gzip -9n (no name or time inside, so that a
# rebuild gives the same bytes), as Debian Policy 12.1, 12.5 and 12.7 ask.
set(docdir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_ARTNET_DOCDIR}")
file(COPY ${CPACK_ARTNET_DEBIAN_DOCS} DESTINATION "${docdir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/man1/*.1")
foreach(file IN LISTS pages ITEMS "${docdir}/changelog")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
