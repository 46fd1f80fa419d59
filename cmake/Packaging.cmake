# Installation and the Debian package. The program lives with its samples in
# <prefix>/lib/tarrowindviewerlite (it finds them beside its executable); a small script
# in <prefix>/bin starts it by that full path.
include(GNUInstallDirs)

# a fixed folder (not the multiarch library folder), so the start script finds it
set(TVL_PROGRAM_DIR lib/tarrowindviewerlite)

install(TARGETS TarrowindViewerLite RUNTIME DESTINATION ${TVL_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/audio/beat.wav ${PROJECT_SOURCE_DIR}/resources/audio/downbeat.wav
    DESTINATION ${TVL_PROGRAM_DIR}/Resources/audio)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/tarrowindviewerlite DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarrowindviewerlite.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarrowindviewerlite.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarrowindviewerlite RENAME copyright)

set(CPACK_PACKAGE_NAME tarrowindviewerlite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TarrowindViewerLite developers <tarrowindviewerlite@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Deck viewer: waveforms, beats and a metronome for a two-deck playback application")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# JUCE opens the X11 libraries at run time, so they are listed by hand; civetweb serves the
# overlay.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libasound2, libfreetype6, libfontconfig1, libgl1, libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libpng16-16, libjpeg62-turbo, zlib1g, libjack-jackd2-0 | libjack-0.125, liblo7, libcivetweb1 (>= 1.15)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins")
include(CPack)
