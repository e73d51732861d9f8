# ---- Precompiled headers ----
# spdlog and fmt (header-only on Windows) and GoogleTest cost seconds in every translation unit
# that includes them; each is parsed once per build instead. Turn off with -DVANTREL_PCH=OFF to
# check that every file includes what it uses.
option(VANTREL_PCH "Precompile the heavy third-party headers" ON)
set(VANTREL_PCH_HEADERS <algorithm> <cstddef> <cstdint> <memory> <mutex> <string>
  <string_view> <vector> <spdlog/spdlog.h> <spdlog/sinks/base_sink.h>)

# Makes target `name`, whose precompiled headers the other targets reuse.
function(vantrel_add_pch name)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
  set(stub "${CMAKE_BINARY_DIR}/${name}.cpp")
  if(NOT EXISTS "${stub}")
    file(WRITE "${stub}" "// Only carries the precompiled headers.\n")
  endif()
  add_library(${name} STATIC "${stub}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vantrel_options)
  target_precompile_headers(${name} PRIVATE ${VANTREL_PCH_HEADERS} ${ARG_HEADERS})
endfunction()

function(vantrel_use_pch target pch)
  if(VANTREL_PCH AND TARGET ${pch})
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()

# ---- Unity builds ----
# The presets join the sources of each target into units of eight (CMAKE_UNITY_BUILD): the
# standard, glm, spdlog and GoogleTest code every file instantiates is then compiled once per
# unit, not once per file. A file listed as ALONE compiles on its own: its file-local names
# (anonymous namespace, static) clash with another file's of the same target, or the linker
# must be able to leave it out of a program (a static library's unit is linked whole). A new
# file whose local names clash with any other file of its target goes in that list, or takes
# other names.
function(vantrel_compile_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# One static library per source area. Sources are every .cpp of the folder; files ending in
# _win32.cpp build only for Windows and _posix.cpp only elsewhere.
function(vantrel_add_area name)
  cmake_parse_arguments(ARG "" "" "DEPS;ALONE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  add_library(vantrel_${name} STATIC ${sources})
  vantrel_compile_alone(${ARG_ALONE})
  target_include_directories(vantrel_${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(vantrel_${name} PUBLIC ${ARG_DEPS} vantrel_options)
  vantrel_use_pch(vantrel_${name} vantrel_pch_core)
endfunction()

# One GoogleTest executable per area, from tests/<area>/*_test.cpp (same _win32/_posix rule).
# On Windows it runs under Wine; DISPLAY marks a test program that needs an X server.
function(vantrel_add_tests area)
  cmake_parse_arguments(ARG "DISPLAY" "" "DEPS;ALONE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix_test\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32_test\\.cpp$")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${area}_tests ${sources})
  vantrel_compile_alone(${ARG_ALONE})
  target_link_libraries(${area}_tests PRIVATE ${ARG_DEPS} vantrel_gtest_main vantrel_test_support)
  vantrel_use_pch(${area}_tests vantrel_pch_tests)
  # GCC 12 reports overflows inside std::char_traits::copy once a std::string copy or
  # concatenation is inlined, on a branch the string's length rules out (GCC bugs 105329 and
  # 105651); the tests build their STEP texts from such concatenations all over.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${area}_tests PRIVATE -Wno-array-bounds -Wno-stringop-overflow
      -Wno-restrict)
  endif()
  vantrel_target_path(fixtures "${VANTREL_FIXTURES_DIR}")
  vantrel_target_path(data "${CMAKE_CURRENT_SOURCE_DIR}/data")
  target_compile_definitions(${area}_tests PRIVATE
    VANTREL_FIXTURES_DIR="${fixtures}"
    VANTREL_TEST_DATA_DIR="${data}")
  if(ARG_DISPLAY)
    vantrel_needs_display(${area}_tests)
  endif()
  add_test(NAME ${area}_tests COMMAND ${area}_tests)
  set_tests_properties(${area}_tests PROPERTIES TIMEOUT 300)
  vantrel_uses_wine(${area}_tests)
endfunction()

# On Windows, ctest makes the Wine prefix once before the first test that names it (also when
# only some tests are selected with -R). Running without it is safe too: wine-run.sh makes the
# prefix under a lock, but the first test then carries the 10 s.
function(vantrel_uses_wine test)
  if(WIN32)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
  endif()
endfunction()

# A Windows program that opens windows or an OpenGL context runs on a virtual X server.
function(vantrel_needs_display target)
  if(WIN32)
    set_target_properties(${target} PROPERTIES
      CROSSCOMPILING_EMULATOR "${VANTREL_WINE_RUN};${VANTREL_WINEPREFIX};--display")
  endif()
endfunction()

# A Windows DLL (such as the plugin) that exports exactly the functions of its .def file,
# undecorated, and links everything else statically:
#   vantrel_add_windows_module(target OUTPUT_NAME vantrel SUFFIX .wlx64 DEF file.def
#                              SOURCES a.cpp ... DEPS vantrel_model ...)
# Adds the test <target>_pe, which reads the built file with objdump -p and fails unless the
# export names equal the .def's and every imported DLL is a system DLL.
function(vantrel_add_windows_module target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;SUFFIX;DEF" "SOURCES;DEPS" ${ARGN})
  if(NOT WIN32)
    message(FATAL_ERROR "vantrel_add_windows_module(${target}) is for the Windows build only")
  endif()
  if(NOT ARG_DEF)
    message(FATAL_ERROR "vantrel_add_windows_module(${target}) needs DEF")
  endif()
  get_filename_component(def "${ARG_DEF}" ABSOLUTE)
  add_library(${target} SHARED ${ARG_SOURCES} "${def}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} vantrel_options)
  set_target_properties(${target} PROPERTIES PREFIX "")
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_OUTPUT_NAME}")
  endif()
  if(ARG_SUFFIX)
    set_target_properties(${target} PROPERTIES SUFFIX "${ARG_SUFFIX}")
  endif()
  # With a .def, ld exports its names plus anything marked dllexport; check-pe.sh catches the
  # latter. --no-undefined turns a missing symbol into a link error, not a load failure.
  target_link_options(${target} PRIVATE -static -Wl,--no-undefined)
  if(VANTREL_TESTS)
    add_test(NAME ${target}_pe
      COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/check-pe.sh" "$<TARGET_FILE:${target}>" "${def}")
  endif()
endfunction()
