# Third-party dependencies. The Linux build uses the system packages; the Windows cross build
# sees only a folder of symlinks to the header-only libraries (never all of /usr/include).

add_library(vantrel_options INTERFACE)
target_compile_options(vantrel_options INTERFACE -Wall -Wextra -Wno-unused-parameter)

find_package(Threads REQUIRED)
target_link_libraries(vantrel_options INTERFACE Threads::Threads)

set(VANTREL_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/../shared/fixtures" CACHE PATH "Folder of the shared test models")

if(WIN32)
  set(_vantrel_sysinc "${CMAKE_BINARY_DIR}/sysinclude")
  file(MAKE_DIRECTORY "${_vantrel_sysinc}")
  foreach(lib spdlog fmt glm fast_float CGAL boost stb)
    if(EXISTS "/usr/include/${lib}" AND NOT EXISTS "${_vantrel_sysinc}/${lib}")
      file(CREATE_LINK "/usr/include/${lib}" "${_vantrel_sysinc}/${lib}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(vantrel_options SYSTEM INTERFACE "${_vantrel_sysinc}")
  target_compile_definitions(vantrel_options INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY
    SPDLOG_FMT_EXTERNAL _USE_MATH_DEFINES NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
  find_package(ZLIB REQUIRED)
  add_library(vantrel_spdlog INTERFACE)
else()
  find_package(spdlog REQUIRED)
  find_package(fmt REQUIRED)
  find_package(ZLIB REQUIRED)
  add_library(vantrel_spdlog INTERFACE)
  target_link_libraries(vantrel_spdlog INTERFACE spdlog::spdlog fmt::fmt)
endif()
target_link_libraries(vantrel_options INTERFACE vantrel_spdlog)
