# kurzo_options: the one target that carries the project's warnings, the
# chosen errors and the sanitizer flags; every target of ours links it.
add_library(kurzo_options INTERFACE)
target_compile_options(kurzo_options INTERFACE -Wall -Wextra)

if(KURZO_WERROR)
  target_compile_options(kurzo_options INTERFACE -Werror)
  # GCC 12's known false positives, named once: -Wrestrict inside
  # std::string's insertion (GCC bug 105651), and -Wmaybe-uninitialized inside
  # libstdc++ (std::regex, std::function) once the sanitizers instrument it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(kurzo_options INTERFACE -Wno-error=restrict)
    if(KURZO_SANITIZE)
      target_compile_options(kurzo_options INTERFACE -Wno-error=maybe-uninitialized)
    endif()
  endif()
endif()

if(KURZO_SANITIZE)
  target_compile_options(kurzo_options INTERFACE -fsanitize=${KURZO_SANITIZE}
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kurzo_options INTERFACE -fsanitize=${KURZO_SANITIZE})
endif()
