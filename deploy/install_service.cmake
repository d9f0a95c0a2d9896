# Installs the configuration file and the systemd units for the prefix in use at install time.
# Under the prefix /usr (the package) they go to /etc and /usr/lib/systemd/system; under another
# prefix, such as /usr/local, to PREFIX/etc and PREFIX/lib/systemd/system. The server then finds the
# file through QUILLNEST_HOME, which names the folder above that etc.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(home "/")
  set(sysconfdir "/etc")
else()
  set(home "${CMAKE_INSTALL_PREFIX}")
  set(sysconfdir "${CMAKE_INSTALL_PREFIX}/etc")
endif()

# An administrator's configuration is never overwritten (the package's dpkg handles it as a conffile).
if(NOT EXISTS "$ENV{DESTDIR}${sysconfdir}/quillnest.toml")
  file(INSTALL "${QUILLNEST_DEPLOY_DIR}/quillnest.toml" DESTINATION "${sysconfdir}")
endif()

set(UNIT_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
set(UNIT_DOCDIR "${CMAKE_INSTALL_PREFIX}/${QUILLNEST_DOCDIR}")

# quillnest.service: the one server, configured by SYSCONFDIR/quillnest.toml.
set(UNIT_DESCRIPTION "quillnest blog server")
set(UNIT_CONFIG "${sysconfdir}/quillnest.toml")
set(UNIT_LOCATION "Environment=QUILLNEST_HOME=${home}")
configure_file("${QUILLNEST_DEPLOY_DIR}/systemd/quillnest.service.in"
               "${QUILLNEST_STAGING_DIR}/quillnest.service" @ONLY)

# quillnest@NAME.service: a further server with SYSCONFDIR/quillnest/NAME/quillnest.toml, found in
# the working directory since that folder has no etc/ of its own.
set(UNIT_DESCRIPTION "quillnest blog server %i")
set(UNIT_CONFIG "${sysconfdir}/quillnest/%i/quillnest.toml")
set(UNIT_LOCATION "Environment=QUILLNEST_HOME=${sysconfdir}/quillnest/%i\nWorkingDirectory=${sysconfdir}/quillnest/%i")
configure_file("${QUILLNEST_DEPLOY_DIR}/systemd/quillnest.service.in"
               "${QUILLNEST_STAGING_DIR}/quillnest@.service" @ONLY)

file(INSTALL "${QUILLNEST_STAGING_DIR}/quillnest.service" "${QUILLNEST_STAGING_DIR}/quillnest@.service"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
