# The Debian package: `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (the `package` preset). CPack packs what
# `cmake --install` puts in place; the dependencies come from the binaries
# through dpkg-shlibdeps, and the library's own shlibs file and ldconfig
# trigger are generated.
set(CPACK_PACKAGE_NAME glyphmint)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "glyphmint developers")
set(CPACK_PACKAGE_CONTACT "glyphmint developers <maintainers@glyphmint.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Apple icns icons and Mac custom icons from images")
# CPack indents every line of the long description itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"glyphmint turns one image (PNG, JPEG, SVG, WebP, GIF, TIFF, BMP, ICO, HEIC,
AVIF, JPEG 2000) into an Apple .icns icon file, and gives files and folders
custom icons that a Mac shows, kept in AppleDouble sidecars that survive FAT
and exFAT sticks, Samba shares and zip files.
.
The package holds the glyphmint converter, the emblem tool for custom icons,
icns files, system icons and the clipboard, and the emblemset C++ library
with its headers, CMake package and pkg-config file.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The decoder modules are opened with dlopen, but they are in the package, so
# shlibdeps sees their libraries too. The clipboard (libxcb) and icon services
# (GIO, the MIME database, an icon theme) are opened only when used: without
# them those jobs report failure, everything else works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libxcb1, libglib2.0-0, shared-mime-info, adwaita-icon-theme | hicolor-icon-theme")
# The library is in the linker's path: ldconfig runs through a trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/triggers)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xclip")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

# What Debian wants in every package's documentation folder.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/glyphmint)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/copyright DESTINATION ${doc_dir})
find_program(GLYPHMINT_GZIP gzip)
if(GLYPHMINT_GZIP)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND sh -c "\"${GLYPHMINT_GZIP}\" -9n < \"${CMAKE_CURRENT_SOURCE_DIR}/changelog.Debian\" > \"${changelog}\""
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/changelog.Debian VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${doc_dir})
endif()

include(CPack)
