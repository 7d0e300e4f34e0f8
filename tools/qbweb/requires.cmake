# qbweb is built only where its HTTP library is: sets qb_tool_missing to
# what is lacking otherwise.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(QB_MICROHTTPD QUIET IMPORTED_TARGET libmicrohttpd>=0.9.71)
endif()
if(NOT QB_MICROHTTPD_FOUND)
  set(qb_tool_missing "libmicrohttpd 0.9.71 or later (Debian: libmicrohttpd-dev)")
endif()
