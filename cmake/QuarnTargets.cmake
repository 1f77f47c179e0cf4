# Helpers shared by the sub-projects.

# quarn_stage_output(target): put a shared library into the staged lib/ folder.
function(quarn_stage_library target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${QUARN_STAGE_LIB}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
endfunction()

# quarn_sources(var dir...): every C++ source below the given folders.
function(quarn_sources var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# Precompiled headers. They hold only the headers of dependencies, never the
# project's own, so editing a project header rebuilds only what includes it.
# Each set is compiled once per build and shared (REUSE_FROM) by the targets
# with the same compile flags: the core's by the stand-in, the engine's
# (gtkmm) by the UI, the application and the plug-ins, and one per kind of
# test suite. CMake builds them with -Winvalid-pch, so a header that stops
# matching its precompiled form is reported rather than silently parsed again.
# CMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns them off, which is how
# to check that a file includes what it uses.
set(QUARN_PCH_STD
  <algorithm> <array> <chrono> <cstdint> <functional> <map> <memory> <optional>
  <stdexcept> <string> <string_view> <utility> <vector>)
set(QUARN_PCH_CORE ${QUARN_PCH_STD} <glib.h> <gio/gio.h> <libsoup/soup.h> <nlohmann/json.hpp>)
set(QUARN_PCH_GTK ${QUARN_PCH_STD} <glib.h> <gio/gio.h> <nlohmann/json.hpp> <gtkmm.h>)
set(QUARN_PCH_GTEST <gtest/gtest.h>)

# quarn_precompile(target header...): give target its own precompiled header
# made of the given system headers (C++ sources only).
function(quarn_precompile target)
  set(headers)
  foreach(header IN LISTS ARGN)
    string(REPLACE ">" "$<ANGLE-R>" header "${header}")
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  quarn_pch_compatible(${target})
endfunction()

# quarn_reuse_precompiled(target owner): compile target's C++ sources with
# owner's precompiled header. Both must be built with the same flags that
# matter to it (position-independent code, sanitizers, optimisation). The
# owner must be defined first.
function(quarn_reuse_precompiled target owner)
  target_precompile_headers(${target} REUSE_FROM ${owner})
  quarn_pch_compatible(${target})
endfunction()

# A shared library's sources are compiled with <target>_EXPORTS defined, a
# macro that differs per library and so makes GCC refuse a shared
# precompiled header. No source uses it.
function(quarn_pch_compatible target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES DEFINE_SYMBOL "")
  endif()
endfunction()

# quarn_sanitize(target...): with QUARN_SANITIZE_CORE, compile the targets
# with AddressSanitizer and UBSan, unoptimised, with assertions and line-table
# debug information (a report names file and line). The test command builds
# the display-free code and the headless suites this way and everything else
# optimised, so each is compiled once and the display and integration suites
# also run on the sanitized core. UBSan's vptr, alignment and null checks are
# left out: they cost a third of the compile time, a null access still stops
# under AddressSanitizer, and unaligned access is harmless on the processors
# we build for. Targets sharing a precompiled header must agree.
# GCC also compiles in the fake stacks that find a use after return, which
# work only when ASAN_OPTIONS asks for them; nothing does, so they are left
# out (a twentieth of each sanitized file).
function(quarn_sanitize)
  if(QUARN_SANITIZE_CORE)
    set(flags -O0 -g1 -UNDEBUG
      -fsanitize=address,undefined -fno-sanitize=vptr,alignment,null
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      list(APPEND flags --param=asan-use-after-return=0)
    endif()
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE ${flags})
    endforeach()
  endif()
endfunction()
