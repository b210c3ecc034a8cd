# Every library the project links, found in one place. The Debian packages that bring them
# are listed in deps/debian-packages.txt.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# libspng is built from third_party/ with its SIMD filters; it needs zlib.
find_package(ZLIB REQUIRED)
# The output PNG's deflate (pngwriter/).
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBEXIF REQUIRED IMPORTED_TARGET libexif)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
# The thumbnail cache: URI escaping, MD5, MIME guess and key files as the desktop does them.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
# The workers' and the installed thumbnailers' system-call filters
pkg_check_modules(LIBSECCOMP REQUIRED IMPORTED_TARGET libseccomp)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
# Our lean FFmpeg (third_party/ffmpeg) decompresses with them as Debian's does.
if(GP_LEAN_FFMPEG)
  find_package(BZip2 REQUIRED)
  find_package(LibLZMA REQUIRED)
endif()
pkg_check_modules(GIFLIB IMPORTED_TARGET giflib)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(HEIF IMPORTED_TARGET libheif)
# giflib ships no pkg-config file before 5.2.2
if(NOT GIFLIB_FOUND)
  find_package(GIF REQUIRED)
endif()
if(GP_BUILD_TESTS OR GP_BUILD_BENCH)
  find_package(GTest REQUIRED)
endif()
if(GP_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(GP_BUILD_APP)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
endif()
