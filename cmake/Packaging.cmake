# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it (`cpack -G DEB` in the
# build folder, or `./dev.sh package`). Installed under /usr: the two programs, the desktop entry, the application
# icon, the AppStream metadata, the manual pages, the copyright file and the changelog.
include(GNUInstallDirs)

# One name for the desktop entry, the icon and the AppStream component, so that menus, software centres and the
# window's task-bar entry find each other.
set(BRENVALE_APP_ID org.brenvale.Brenvale)

install(TARGETS brenvale brenvale-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES data/${BRENVALE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${BRENVALE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/icons/${BRENVALE_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES data/icons/hicolor/${size}x${size}/apps/${BRENVALE_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES data/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brenvale)

# Manual pages and the changelog go in compressed, as Debian keeps them; -n leaves out the name and time, so equal
# sources make equal packages.
set(compressed_files)
foreach(source man/brenvale.1 man/brenvale-render.1 changelog)
  set(compressed ${CMAKE_BINARY_DIR}/packaging/${source}.gz)
  get_filename_component(folder ${compressed} DIRECTORY)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                     COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/data/${source} > ${compressed}
                     DEPENDS ${PROJECT_SOURCE_DIR}/data/${source}
                     COMMENT "Compressing ${source}" VERBATIM)
  list(APPEND compressed_files ${compressed})
endforeach()
add_custom_target(compressed_data ALL DEPENDS ${compressed_files})
install(FILES ${CMAKE_BINARY_DIR}/packaging/man/brenvale.1.gz ${CMAKE_BINARY_DIR}/packaging/man/brenvale-render.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brenvale)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brenvale developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compose state icons with captions from one picture")
set(CPACK_PACKAGE_DESCRIPTION
    "Brenvale makes UI state icons. Open a picture (BMP, GIF, JPEG, PNG or WebP),
pick the range of it that becomes the 44x44 base icon, and Brenvale composes
four state variants side by side into one 176x44 strip: normal and
highlighted, grey and colour, each with its own hue, saturation and luminance
shift, a frame, and two text captions typed and dragged into place on a
magnified live preview. The strip is saved as a 176x44 RGB PNG file.

The package holds the window, brenvale, and brenvale-render, which makes the
same strip, byte for byte, from the command line for scripts and batches.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Brenvale developers <maintainers@brenvale.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://brenvale.org/")
# The libraries the programs link come from dpkg-shlibdeps. It cannot see the font of the default captions
# (Arial, which fontconfig maps to Liberation Sans). Qt's xcb and offscreen platform plugins, the ones the window
# and the renderer load at run time, are part of libqt6gui6, which the link already brings in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
include(CPack)
