# What `cmake --install` puts under the prefix, and the three Debian packages CPack makes of it (`cpack -G DEB` in
# the build folder, or `./dev.sh package`), installed under /usr:
#   brenvale-render  the renderer, its manual page, copyright and changelog: picture, compression and font
#                    libraries only, so a server gets it without any window toolkit; recommends the SVG helper;
#   brenvale-svg     the SVG drawing helper in libexec/brenvale, the one program that links librsvg (and so cairo,
#                    pango and gdk-pixbuf): without it the programs say an SVG needs this package;
#   brenvale         the window, its desktop entry, icon, AppStream metadata and manual page; depends on the
#                    renderer and the SVG helper packages of the same version.
include(GNUInstallDirs)

# One name for the desktop entry, the icon and the AppStream component, so that menus, software centres and the
# window's task-bar entry find each other.
set(BRENVALE_APP_ID org.brenvale.Brenvale)

install(TARGETS brenvale-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT render)
install(TARGETS brenvale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
# The programs find the helper at ../libexec/brenvale/brenvale-svg beside their own folder.
install(TARGETS brenvale-svg RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/brenvale COMPONENT svg)
install(FILES data/${BRENVALE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
install(FILES data/${BRENVALE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
install(FILES data/icons/${BRENVALE_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT window)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES data/icons/hicolor/${size}x${size}/apps/${BRENVALE_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT window)
endforeach()
# Each package carries its own copyright file and changelog, as Debian wants them.
foreach(component_package render:brenvale-render window:brenvale svg:brenvale-svg)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES data/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
endforeach()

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
install(FILES ${CMAKE_BINARY_DIR}/packaging/man/brenvale-render.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT render)
install(FILES ${CMAKE_BINARY_DIR}/packaging/man/brenvale.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT window)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brenvale developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compose state icons with captions from one picture")
set(CPACK_PACKAGE_DESCRIPTION
    "Brenvale makes UI state icons. Open a picture (BMP, GIF, JPEG, PNG, WebP,
ICO, CUR or SVG), pick the range of it that becomes the 44x44 base icon, and
Brenvale composes four state variants side by side into one 176x44 strip:
normal and highlighted, grey and colour, each with its own hue, saturation
and luminance shift, a frame, and two text captions typed and dragged into
place on a magnified live preview. The strip is saved as a 176x44 RGB PNG
file.

This package holds the window, brenvale; brenvale-render, on which it
depends, makes the same strip, byte for byte, from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Brenvale developers <maintainers@brenvale.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://brenvale.org/")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL render window svg)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_RENDER_PACKAGE_NAME brenvale-render)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME brenvale)
set(CPACK_DEBIAN_SVG_PACKAGE_NAME brenvale-svg)
set(CPACK_DEBIAN_RENDER_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_WINDOW_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_SVG_FILE_NAME DEB-DEFAULT)
# CPack puts the summary above each package's own text.
set(CPACK_DEBIAN_RENDER_DESCRIPTION
    "brenvale-render makes UI state icons without a display. From a picture (BMP,
GIF, JPEG, PNG, WebP, ICO or CUR, and SVG with brenvale-svg) and a range of
it, it composes four state variants side by side into one 176x44 strip, with
the frames, colour shifts and two text captions that the settings and the
command line give, and saves the strip as a 176x44 RGB PNG file: byte for
byte what the Brenvale window saves. It needs no window toolkit: captions are
drawn with fontconfig, FreeType, HarfBuzz and FriBidi.")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_SVG_DESCRIPTION
    "brenvale-svg draws SVG and SVGZ pictures for Brenvale and brenvale-render
with librsvg, the renderer GNOME uses for icons, so that a toolbar icon's
strips are drawn from the vector at every scale. The programs start it for SVG
pictures only, with limits on its memory and processor time, and hand it
nothing but the picture: it reads no other file. Without this package the
programs still read every other kind of picture.")
# The libraries the programs link come from dpkg-shlibdeps. It cannot see the font of the default captions
# (Arial, which fontconfig maps to Liberation Sans) nor fontconfig itself: the fontconfig package builds the
# system's font cache when fonts are installed (without it every user's first caption scans all the fonts and
# leaves a cache in their home folder) and brings fc-match, which shows the face a name resolves to. Qt's xcb
# platform plugin, the one the window loads at run time, is part of libqt6gui6, which the window's link already
# brings in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RENDER_PACKAGE_DEPENDS "fonts-liberation, fontconfig")
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "brenvale-render (= ${PROJECT_VERSION}), brenvale-svg (= ${PROJECT_VERSION})")
# A server that renders only raster pictures may leave the helper (and librsvg's libraries) out.
set(CPACK_DEBIAN_RENDER_PACKAGE_RECOMMENDS "brenvale-svg (= ${PROJECT_VERSION})")
include(CPack)
