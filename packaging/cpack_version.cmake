# Read by cpack: the package's version, which scripts/package.sh works out from the commit
# (ZEBBO_PACKAGE_VERSION). Without it the package carries the project's version alone.
if(DEFINED ENV{ZEBBO_PACKAGE_VERSION})
  set(CPACK_PACKAGE_VERSION "$ENV{ZEBBO_PACKAGE_VERSION}")
endif()
