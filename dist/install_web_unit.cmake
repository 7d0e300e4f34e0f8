# Runs at install time, as install_units.cmake does, for qbweb's unit: it
# names qbweb by its installed path.
set(QB_BINDIR "${CMAKE_INSTALL_PREFIX}/${QB_BINDIR_NAME}")
string(MD5 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(staged "${QB_DIST_BINARY}/staged-${key}")
configure_file("${QB_DIST_SOURCE}/qbweb.service.in" "${staged}/qbweb.service" @ONLY)
file(INSTALL "${staged}/qbweb.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
