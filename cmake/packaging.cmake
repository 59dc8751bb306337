# The Debian package: `cpack -G DEB` in the build directory. Name and version
# are the project's; the dependencies are computed from the binary.
# Values reach cpack as written: the description holds backslashes.
set(CPACK_VERBATIM_VARIABLES TRUE)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "vordex-setup maintainers")
set(CPACK_PACKAGE_CONTACT "vordex-setup maintainers <maintainers@users.noreply.c-seed-cec71c07.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "finish installing the word processor in a directory")
# Read here rather than named as CPACK_PACKAGE_DESCRIPTION_FILE, which CPack
# would escape for XML (an apostrophe would become &apos;).
file(READ ${PROJECT_SOURCE_DIR}/docs/package-description.txt CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libacl and libattr are loaded at run time too, where a settings file has an
# ACL or extended attributes to keep; an update that needs them fails
# without them, so they are needed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libacl1, libattr1")
# The window boxes load GTK at run time, which dpkg-shlibdeps cannot see;
# without it the boxes come on the console, so it is recommended, not needed.
if(VORDEX_WINDOW_BOX)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libgtk-3-0)
endif()
# Debian's finish: manual pages and changelog compressed, no .comment.
set(CPACK_VORDEX_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/finish-package-tree.cmake)

include(CPack)
