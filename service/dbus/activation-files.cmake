# D-Bus activation files, written at install time so that Exec names the program where this
# install puts it (cmake --install --prefix, or the Debian package's /usr): the bus runs Exec as
# an absolute path. In: CMAKE_INSTALL_PREFIX, GP_BINDIR, GP_DATADIR; DESTDIR from the environment.
foreach(gp_interface Thumbnailer1 Cache1)
  set(gp_name org.freedesktop.thumbnails.${gp_interface})
  set(gp_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${GP_DATADIR}/dbus-1/services/${gp_name}.service")
  message(STATUS "Installing: ${gp_file}")
  file(WRITE "${gp_file}"
       "[D-BUS Service]\nName=${gp_name}\nExec=${CMAKE_INSTALL_PREFIX}/${GP_BINDIR}/glimmerpane-thumbnailer\n")
endforeach()
