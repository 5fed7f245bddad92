# Run at install time (install(SCRIPT)): configures a page with the prefix
# it is installed under, so that paths in it are right for any --prefix and
# for the Debian package, and installs it gzipped (-9n: no name or time
# stamp, so the package is reproducible).
#   -DSOURCE=file.in -DNAME=installed-name -DDESTINATION=relative/dir
# Expects SOURCE, NAME and DESTINATION set, and CONFIGURE set to ON for a page
# with @...@ placeholders (TONALIGN_DOCDIR and PROJECT_VERSION).
set(staged "${STAGING}/${NAME}")
if(CONFIGURE)
  set(TONALIGN_DOCDIR "${CMAKE_INSTALL_PREFIX}/${DOCDIR}")
  configure_file("${SOURCE}" "${staged}" @ONLY)
else()
  configure_file("${SOURCE}" "${staged}" COPYONLY)
endif()
execute_process(COMMAND gzip -9nf "${staged}" RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${staged}")
endif()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${DESTINATION}" TYPE FILE
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${staged}.gz")
