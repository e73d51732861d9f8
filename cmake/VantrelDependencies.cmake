# Third-party dependencies. The Linux build uses the system packages; the Windows cross build
# sees only a folder of symlinks to the header-only libraries (never all of /usr/include).

add_library(vantrel_options INTERFACE)
target_compile_options(vantrel_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
# The presets make every warning an error, so none comes back; a build of one's own may differ.
option(VANTREL_WERROR "Treat compiler warnings as errors" OFF)
if(VANTREL_WERROR)
  target_compile_options(vantrel_options INTERFACE -Werror)
endif()

find_package(Threads REQUIRED)
target_link_libraries(vantrel_options INTERFACE Threads::Threads)

# ---- Shared test models ----
# The shared models live beside the clone (../shared/fixtures); a worktree one level deeper
# finds them one folder further up. Tests that need them skip when none is found.
set(_vantrel_fixture_candidates
  "$ENV{VANTREL_FIXTURES_DIR}"
  "${CMAKE_SOURCE_DIR}/../shared/fixtures"
  "${CMAKE_SOURCE_DIR}/../../shared/fixtures")
set(_vantrel_fixtures "${CMAKE_SOURCE_DIR}/../shared/fixtures")
foreach(candidate IN LISTS _vantrel_fixture_candidates)
  if(candidate AND IS_DIRECTORY "${candidate}")
    set(_vantrel_fixtures "${candidate}")
    break()
  endif()
endforeach()
get_filename_component(_vantrel_fixtures "${_vantrel_fixtures}" ABSOLUTE)
set(VANTREL_FIXTURES_DIR "${_vantrel_fixtures}" CACHE PATH "Folder of the shared test models")
if(IS_DIRECTORY "${VANTREL_FIXTURES_DIR}")
  message(STATUS "Shared test models: ${VANTREL_FIXTURES_DIR}")
else()
  message(WARNING "Shared test models not found at ${VANTREL_FIXTURES_DIR}: the tests that "
    "need them will skip. Set VANTREL_FIXTURES_DIR to the fixtures folder.")
endif()

# A path as the test programs see it: Wine maps drive Z: to the Linux root.
function(vantrel_target_path out path)
  if(WIN32)
    set(${out} "Z:${path}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

if(WIN32)
  # ---- Windows cross build ----
  set(_vantrel_sysinc "${CMAKE_BINARY_DIR}/sysinclude")
  file(MAKE_DIRECTORY "${_vantrel_sysinc}")
  foreach(lib spdlog fmt glm fast_float CGAL boost stb)
    if(EXISTS "/usr/include/${lib}" AND NOT EXISTS "${_vantrel_sysinc}/${lib}")
      file(CREATE_LINK "/usr/include/${lib}" "${_vantrel_sysinc}/${lib}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(vantrel_options SYSTEM INTERFACE "${_vantrel_sysinc}")
  target_compile_definitions(vantrel_options INTERFACE
    _USE_MATH_DEFINES NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
  # The static archive: libz.dll.a would make the plugin import zlib1.dll, which the file
  # manager's machine does not have. A build folder that cached the import library forgets it.
  set(ZLIB_USE_STATIC_LIBS ON)
  if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")
    unset(ZLIB_LIBRARY_RELEASE CACHE)
    unset(ZLIB_LIBRARY CACHE)
  endif()
  find_package(ZLIB REQUIRED)
  # fmt header-only; spdlog from its headers too, but compiled once into a static library
  # rather than in every file that logs.
  add_library(vantrel_spdlog STATIC "${CMAKE_SOURCE_DIR}/cmake/spdlog/spdlog_compiled.cpp")
  target_include_directories(vantrel_spdlog SYSTEM PUBLIC "${_vantrel_sysinc}")
  target_compile_definitions(vantrel_spdlog PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL
    FMT_HEADER_ONLY)
  target_link_libraries(vantrel_spdlog PUBLIC Threads::Threads)

  # Test programs run under Wine in a prefix inside the build folder.
  set(VANTREL_WINE_RUN "${CMAKE_SOURCE_DIR}/cmake/wine-run.sh")
  set(VANTREL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VANTREL_WINE_RUN};${VANTREL_WINEPREFIX}")
else()
  find_package(spdlog REQUIRED)
  find_package(fmt REQUIRED)
  find_package(ZLIB REQUIRED)
  add_library(vantrel_spdlog INTERFACE)
  target_link_libraries(vantrel_spdlog INTERFACE spdlog::spdlog fmt::fmt)
endif()
target_link_libraries(vantrel_options INTERFACE vantrel_spdlog)

# ---- CGAL ----
# Header-only; each translation unit that includes it costs 10 to 30 s, so only single sources
# use it, each named once where its area's library is made: vantrel_use_cgal(target source).
# Such a unit stays out of the unity units and the precompiled headers, so CGAL is compiled once
# per source and its flags reach no other file. Exact predicates need the rounding mode honoured
# (-frounding-math). Linux takes GMP and MPFR for the exact number types; the Windows build has
# neither and uses Boost.Multiprecision instead.
function(vantrel_use_cgal target source)
  set(options -frounding-math)
  set(definitions)
  if(WIN32)
    # The triangulation templates overflow the section count of a plain COFF object.
    list(APPEND options -Wa,-mbig-obj)
    list(APPEND definitions CGAL_DISABLE_GMP)
  endif()
  set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "${options}" COMPILE_DEFINITIONS "${definitions}"
    SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  if(NOT WIN32)
    find_library(VANTREL_GMP_LIBRARY gmp REQUIRED)
    find_library(VANTREL_MPFR_LIBRARY mpfr REQUIRED)
    target_link_libraries(${target} PRIVATE ${VANTREL_MPFR_LIBRARY} ${VANTREL_GMP_LIBRARY})
  endif()
endfunction()
