# The Debian package, made from the default build with `cpack -G DEB` in build/:
# glimmerpane_<version>_amd64.deb, installing under /usr. scripts/check-package.sh installs it in
# a clean Debian 12 root and tries it there.
set(GP_PACKAGE_EMAIL "glimmerpane@glimmerpane.org" CACHE STRING "The package maintainer's address")

# The documentation every Debian package carries: the copyright of our code and of what we vendor
# under third_party/ (each licence read from its own file there), and a changelog.
function(gp_indented_licence variable file)
  file(READ ${file} text)
  string(STRIP "${text}" text)
  # Debian's copyright format: each line indented by one space, an empty line as " .".
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${variable} " ${text}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endfunction()
gp_indented_licence(GP_LICENSE_LIBSPNG ${PROJECT_SOURCE_DIR}/third_party/libspng/LICENSE)
gp_indented_licence(GP_LICENSE_LIBWEBP ${PROJECT_SOURCE_DIR}/third_party/libwebp/COPYING)
gp_indented_licence(GP_PATENTS_LIBWEBP ${PROJECT_SOURCE_DIR}/third_party/libwebp/PATENTS)
gp_indented_licence(GP_AUTHORS_LIBWEBP ${PROJECT_SOURCE_DIR}/third_party/libwebp/AUTHORS)
set(GP_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/glimmerpane)
configure_file(packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${GP_GZIP} -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog)
add_custom_target(gp_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${GP_DOC_DIR})

set(CPACK_PACKAGE_NAME glimmerpane)
set(CPACK_PACKAGE_VENDOR "The Glimmerpane developers")
set(CPACK_PACKAGE_CONTACT "Glimmerpane developers <${GP_PACKAGE_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show the thumbnail the desktop shell would show for a file")
set(CPACK_PACKAGE_DESCRIPTION
    "Glimmerpane asks the shell's thumbnail machinery for the thumbnail of a file
(videos such as AVI, WMV and MP4, SVG, PNG, JPEG, GIF, WebP, BMP, TIFF and
HEIF pictures) in a box of the size asked for, with or without transparency,
and shows it in a window; glimmerpane-thumb writes it as PNG from the command
line and fills the freedesktop.org thumbnail cache for whole folders.

Every file is decoded in a confined worker process (resource limits, Landlock,
seccomp and a network namespace of its own). Types it does not decode go to
the desktop's installed thumbnailers, and file managers can render its types
through it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories made while installing get 0755 whatever the umask of whoever packs.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
# The libraries' dependencies come from the binaries; what they load by name at run time does
# not: Qt's platform plugins (the window opens no display without them). The thumbnailers of
# other types are the desktop's own and optional, and no thumbnail runs another program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The MIME database names the types handed to the desktop's thumbnailers; DejaVu gives SVG text
# a face where no other font is installed; Qt's GTK theme shows the desktop's own Open dialog.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, fonts-dejavu-core, qt6-gtk-platformtheme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What lintian still says of the package (run by scripts/check-package.sh), and why it stays:
#   W: maintscript-calls-ldconfig [postinst] / [postrm]: CPack writes both scripts, calling
#      ldconfig, for any shared object under /usr/lib, our private /usr/lib/glimmerpane included,
#      which ldconfig does not index; the call is needless but harmless and CPack has no switch
#      for it. Scripts of our own in their place (CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA) would have
#      nothing to do, and lintian then says maintainer-script-empty instead.
# Informational tags only with -I: hardening-no-bindnow and hardening-no-fortify-functions (the
# build uses the compiler's defaults, whose start-up cost bench/ measures), binary-has-unneeded-section
# .comment (the compiler's version string; strip keeps it).
# E: embedded-library libavutil / libswscale on glimmerpane-video.so, with GP_LEAN_FFMPEG: our own
#    lean FFmpeg, linked in on purpose (third_party/ffmpeg/README.md); overridden in the package.
if(GP_LEAN_FFMPEG_BUILT)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME glimmerpane)
endif()
include(CPack)
