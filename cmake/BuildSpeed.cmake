# What a cold build costs on a small machine: the linker, and the headers most sources share,
# parsed once per group of targets instead of once per source. Everything here is optional: without
# mold, or with PEVRA_PCH off, the build is the same, only slower.

# mold links the test programs (each carries every app area) in a fraction of ld's time.
if(NOT PEVRA_FUZZ)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold PEVRA_HAVE_MOLD)
  if(PEVRA_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# Off: with it on, the app areas that see only Qt Core/Gui reuse the app's header of Qt Quick and
# Qml, which they can neither use (other definitions) nor fall back to (no such include folders).
# -DPEVRA_PCH=ON to try it.
option(PEVRA_PCH "Precompile the headers most sources share" OFF)
if(PEVRA_FUZZ)
  set(PEVRA_PCH OFF)  # the sanitizer build is a clang of its own and builds only the engine
endif()

# ccache reuses results of sources built on a precompiled header only with these sloppinesses.
if(PEVRA_PCH AND PEVRA_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime" ${PEVRA_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

# The header sets. The engine's: the standard library, JSON and fmt.
set(PEVRA_PCH_CORE
  <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map> <variant> <vector>
  <nlohmann/json.hpp> <fmt/format.h>)
# The tests': the engine's and gtest.
set(PEVRA_PCH_TESTS ${PEVRA_PCH_CORE} <gtest/gtest.h>)
# The app's: the engine's and the Qt headers its areas include most.
set(PEVRA_PCH_QT ${PEVRA_PCH_CORE}
  <QObject> <QString> <QStringList> <QVariant> <QVariantList> <QVariantMap> <QPointer> <QUrl>
  <QDateTime> <QImage> <QColor> <QRectF> <QGuiApplication> <QQmlEngine> <QAbstractListModel>)
# The app tests': the app's and gtest.
set(PEVRA_PCH_APPTESTS ${PEVRA_PCH_QT} <gtest/gtest.h>)

# pevra_pch(<target> <set>): <target> precompiles the C++ headers of <set> (a list variable above).
function(pevra_pch target set)
  if(PEVRA_PCH)
    list(TRANSFORM ${set} REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:\\1>" OUTPUT_VARIABLE headers)
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()

# pevra_pch_carrier(<name> <set> <kind> [libraries...]): a target of <kind> (EXECUTABLE or OBJECT:
# the header is valid only for sources built the same way, -fPIE or -fPIC) that precompiles <set>
# once, with the libraries' include folders and definitions, for pevra_pch_reuse() to share. Only
# outside libraries here: its users wait for the whole carrier, so it must not wait for the engine.
function(pevra_pch_carrier name set kind)
  if(NOT PEVRA_PCH)
    return()
  endif()
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "int main() { return 0; }\n")
  if(kind STREQUAL "EXECUTABLE")
    add_executable(${name} EXCLUDE_FROM_ALL ${src})
  else()
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${src})
  endif()
  # What the engine's users all see of JSON, fmt and threads, and the kind's own libraries.
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json fmt::fmt Threads::Threads ${ARGN})
  pevra_pch(${name} ${set})
endfunction()

# pevra_pch_reuse(<carrier> <targets...>): each target builds on the carrier's precompiled header,
# or precompiles its own where its compile options differ (a header is valid only for the same ones).
function(pevra_pch_reuse carrier set)
  if(NOT PEVRA_PCH)
    return()
  endif()
  get_property(carrier_options TARGET ${carrier} PROPERTY COMPILE_OPTIONS)
  foreach(t ${ARGN})
    get_property(options TARGET ${t} PROPERTY COMPILE_OPTIONS)
    get_property(own TARGET ${t} PROPERTY PRECOMPILE_HEADERS)
    get_property(reused TARGET ${t} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    if("${options}" STREQUAL "${carrier_options}")
      target_precompile_headers(${t} REUSE_FROM ${carrier})
    else()
      pevra_pch(${t} ${set})
    endif()
  endforeach()
endfunction()

# pevra_targets_of(<dir> <type> <out>): the targets of <type> (any, when empty) defined in <dir>
# and below.
function(pevra_targets_of dir type out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(found)
  foreach(t ${targets})
    get_target_property(t_type ${t} TYPE)
    if(NOT type OR t_type STREQUAL type)
      list(APPEND found ${t})
    endif()
  endforeach()
  foreach(sub ${subdirs})
    pevra_targets_of(${sub} "${type}" more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
