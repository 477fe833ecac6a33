# Debian's hardening flags, bind-now included, in the release builds: what
# dpkg-buildflags gives a package build (stack protector, _FORTIFY_SOURCE,
# format checks, RELRO, BIND_NOW, PIE). Optimisation and debug information
# stay the build type's.
option(KURZO_HARDENING "Debian's hardening flags in release builds" ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(KURZO_HARDENING AND DPKG_BUILDFLAGS AND NOT KURZO_SANITIZE AND NOT KURZO_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  # The package checks expect a hardened build.
  set_property(GLOBAL PROPERTY KURZO_HARDENED ON)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
      continue()
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9sg]?|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
    if(kind STREQUAL LDFLAGS)
      target_link_options(kurzo_options INTERFACE ${flags})
    else()
      target_compile_options(kurzo_options INTERFACE ${flags})
    endif()
    string(REPLACE ";" " " shown "${flags}")
    message(STATUS "Hardening ${kind}: ${shown}")
  endforeach()
endif()
