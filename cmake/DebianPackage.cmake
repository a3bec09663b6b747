# `cpack -G DEB` in the build folder makes velmora_<version>_amd64.deb from the install
# rules (the programs and what app/ installs beside them; no test tools).
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora <support@velmora.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch video converter for phone formats")
# Lines of at most 72 characters (Debian's limit is 80 with the leading space).
set(CPACK_PACKAGE_DESCRIPTION
  "Velmora converts lists of video files, one after another or several at
once, to 3GP, 3G2 or MP4 files that mobile phones play: MPEG-4 or H.263
video with AAC or AMR-NB audio, in five profiles.

The window (velmora) shows each file's progress and the reason for any
failure; velmora-cli converts from scripts and can split one batch
across several machines.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A RelWithDebInfo build's programs are mostly debug information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELMORA_WEBSITE}")
# Listed by hand: the media libraries are opened at run time, so no tool can find them
# in the programs. The -extra build of libavcodec is the one with the AMR-NB encoder.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libavcodec-extra59, libavformat59, libavutil57, libswscale6, libswresample4, libavfilter8, libpostproc56, \
libqt6widgets6 (>= 6.4), libqt6dbus6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6core6 (>= 6.4), \
libstdc++6 (>= 12), libgcc-s1, libc6 (>= 2.36)")
set(CPACK_GENERATOR DEB)

# What Debian wants in /usr/share/doc of every package: the changelog (gzipped) and a
# machine-readable copyright file. Not DOCDIR: that would be doc/Velmora.
include(GNUInstallDirs)
include(${PROJECT_SOURCE_DIR}/cmake/GzipFiles.cmake)
velmora_gzip_files(velmora_debian_changelog debian_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
install(FILES ${debian_changelog} ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora)
# Tags that do not apply to this package, each with the reason (lintian reads them here).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velmora)
include(CPack)
