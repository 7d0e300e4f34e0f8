# Runs at install time, with CMAKE_INSTALL_PREFIX the prefix being installed
# to; file(INSTALL) adds DESTDIR and records each file in the manifest.
set(QB_BINDIR "${CMAKE_INSTALL_PREFIX}/${QB_BINDIR_NAME}")
if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND "${QB_MKIMAGE}" append "$ENV{DESTDIR}${QB_BINDIR}/quillbank"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the driver image could not be appended to the stripped server")
  endif()
endif()
# One staging folder per destination, so that two installs at once (the
# tests do that) never copy each other's unit.
string(MD5 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(staged "${QB_DIST_BINARY}/staged-${key}")
configure_file("${QB_DIST_SOURCE}/quillbank.service.in" "${staged}/quillbank.service" @ONLY)
configure_file("${QB_DIST_SOURCE}/quillbank@.service.in" "${staged}/quillbank@.service" @ONLY)
file(INSTALL "${staged}/quillbank.service" "${staged}/quillbank@.service"
     "${QB_DIST_SOURCE}/quillbank.socket" "${QB_DIST_SOURCE}/quillbank-one.socket"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(INSTALL "${QB_DIST_SOURCE}/quillbank.sysusers"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/sysusers.d" RENAME quillbank.conf)

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconf "/etc")
else()
  set(sysconf "${CMAKE_INSTALL_PREFIX}/etc")
endif()
file(INSTALL "${QB_DIST_SOURCE}/quillbank.logrotate"
     DESTINATION "${sysconf}/logrotate.d" RENAME quillbank)
