# What `cmake --install` puts on a Linux desktop: the program, its desktop
# entry, its icons in the hicolor theme and its AppStream metainfo, named by
# the application identifier.
include(GNUInstallDirs)

set(GAMEBOX_PACKAGE_NAME quibex_web_app)
set(GAMEBOX_RELEASE_DATE "" CACHE STRING
    "Release date of this version for the AppStream metainfo (YYYY-MM-DD); empty: the day of configuration")
if(GAMEBOX_RELEASE_DATE)
  set(GAMEBOX_RELEASE_DATE_VALUE ${GAMEBOX_RELEASE_DATE})
else()
  # Honours SOURCE_DATE_EPOCH for reproducible packages.
  string(TIMESTAMP GAMEBOX_RELEASE_DATE_VALUE "%Y-%m-%d" UTC)
endif()
set(gamebox_packaging ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.desktop.in
               ${gamebox_packaging}/${GAMEBOX_IDENTIFIER}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.metainfo.xml.in
               ${gamebox_packaging}/${GAMEBOX_IDENTIFIER}.metainfo.xml @ONLY)

install(TARGETS ${GAMEBOX_PACKAGE_NAME} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The updater module, which the program loads when a download first runs, and
# the update check helper, which it starts for each request of the update
# check (cmake/updater_module.cmake).
install(TARGETS gamebox_updater_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${GAMEBOX_PACKAGE_NAME})
install(TARGETS gamebox_update_check RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/${GAMEBOX_PACKAGE_NAME})
install(FILES ${gamebox_packaging}/${GAMEBOX_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${gamebox_packaging}/${GAMEBOX_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icon theme sizes 16 to 256: the bundle images and the sizes made for the theme
# (scripts/make_icons.py).
set(gamebox_icons
    16 ${CMAKE_SOURCE_DIR}/icons/hicolor/16x16.png
    24 ${CMAKE_SOURCE_DIR}/icons/hicolor/24x24.png
    32 ${CMAKE_SOURCE_DIR}/icons/32x32.png
    48 ${CMAKE_SOURCE_DIR}/icons/hicolor/48x48.png
    64 ${CMAKE_SOURCE_DIR}/icons/hicolor/64x64.png
    128 ${CMAKE_SOURCE_DIR}/icons/128x128.png
    256 ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png)
while(gamebox_icons)
  list(POP_FRONT gamebox_icons size file)
  install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${GAMEBOX_IDENTIFIER}.png)
endwhile()

if(GAMEBOX_BUILD_TESTS)
  add_test(NAME install_desktop_files
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check_install.sh ${CMAKE_BINARY_DIR} ${GAMEBOX_IDENTIFIER}
                   ${GAMEBOX_UPDATER_MODULE_RELDIR})
  set_tests_properties(install_desktop_files PROPERTIES LABELS unit)
endif()
