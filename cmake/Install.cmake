# Installing like a Linux desktop program (debian/ packages what this installs).
#
#   <prefix>/lib/snedar/snedar, hh.exe, Помощь/Help.chm   the program and its help, side by side
#   <prefix>/bin/snedar                                    a link to the program
#   <prefix>/share/applications/io.github.snedar.Snedar.desktop    the desktop menu entry
#   <prefix>/share/metainfo/io.github.snedar.Snedar.metainfo.xml   its AppStream metadata
#   <prefix>/share/icons/hicolor/<size>/apps/snedar.png    the icon, and scalable/apps/snedar.svg
#   <prefix>/share/man/man1/snedar.1                       the manual page

include(GNUInstallDirs)
set(SNEDAR_APP_DIR ${CMAKE_INSTALL_LIBDIR}/snedar)
if(CMAKE_INSTALL_LIBDIR MATCHES "^lib/")  # Debian's multiarch lib folder: keep the program in lib/
  set(SNEDAR_APP_DIR lib/snedar)
endif()

install(TARGETS snedar hh RUNTIME DESTINATION ${SNEDAR_APP_DIR})
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Помощь/Help.chm DESTINATION ${SNEDAR_APP_DIR}/Помощь)

file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${SNEDAR_APP_DIR}/snedar)
file(CREATE_LINK ${link_target} ${CMAKE_CURRENT_BINARY_DIR}/snedar-link SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/snedar-link DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME snedar)

install(FILES resources/desktop/io.github.snedar.Snedar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/metainfo/io.github.snedar.Snedar.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES resources/man/snedar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES resources/icons/snedar.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(icon_pngs)
foreach(size 16 24 32 48 64 128 256)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/snedar.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}
    COMMAND snedar_render_icon ${CMAKE_CURRENT_SOURCE_DIR}/resources/icons/snedar.svg ${size} ${png}
    DEPENDS resources/icons/snedar.svg snedar_render_icon VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(snedar_icons ALL DEPENDS ${icon_pngs})
