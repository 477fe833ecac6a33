# kurzo_options: the one target that carries the project's warnings, the
# chosen errors and the sanitizer flags; every target of ours links it.
add_library(kurzo_options INTERFACE)
target_compile_options(kurzo_options INTERFACE -Wall -Wextra)

# GCC 12's known false positives, named once and only for GCC below 13:
# -Wrestrict inside std::string's inlined insertion at -O3 (GCC bug 105651),
# and -Wmaybe-uninitialized inside libstdc++ (std::regex, std::function) once
# the sanitizers instrument it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kurzo_options INTERFACE -Wno-restrict)
  if(KURZO_SANITIZE)
    target_compile_options(kurzo_options INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()

# Warnings are errors where we choose it (CI, scripts/test.sh), never in a
# user's or a packager's build.
if(KURZO_WERROR)
  target_compile_options(kurzo_options INTERFACE -Werror)
endif()

if(KURZO_SANITIZE)
  target_compile_options(kurzo_options INTERFACE -fsanitize=${KURZO_SANITIZE}
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kurzo_options INTERFACE -fsanitize=${KURZO_SANITIZE})
endif()
