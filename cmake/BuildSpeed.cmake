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

# Each source builds on a precompiled header of its family (see pevra_pch_families()): a cold build
# on 2 cores takes about a tenth less. -DPEVRA_PCH=OFF builds on the plain headers.
option(PEVRA_PCH "Precompile the headers most sources share" ON)
if(PEVRA_FUZZ)
  set(PEVRA_PCH OFF)  # the sanitizer build is a clang of its own and builds only the engine
endif()
# GCC falls back to the plain headers when a source's flags do not fit its family's header: say so,
# or a family that never uses its header only costs time.
if(PEVRA_PCH)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
endif()

# The compiler cache, where installed. Paths below the checkout are hashed relative to it, so a
# clone elsewhere reuses the same results; a precompiled header is reused only with these
# sloppinesses and -fpch-preprocess.
find_program(PEVRA_CCACHE ccache)
if(PEVRA_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=true)
  if(PEVRA_PCH)
    list(APPEND _launcher "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
  list(APPEND _launcher ${PEVRA_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

# The header sets. The engine's: the standard library, JSON and fmt.
set(PEVRA_PCH_CORE
  <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map> <variant> <vector>
  <nlohmann/json.hpp> <fmt/format.h>)
# The tests': the engine's and gtest.
set(PEVRA_PCH_TESTS ${PEVRA_PCH_CORE} <gtest/gtest.h> <gmock/gmock.h>)
# The view models': the engine's and the Qt Core/Gui headers they include most.
set(PEVRA_PCH_QTGUI ${PEVRA_PCH_CORE}
  <QObject> <QString> <QStringList> <QVariant> <QVariantList> <QVariantMap> <QPointer> <QUrl>
  <QDateTime> <QImage> <QColor> <QRectF> <QSizeF> <QPointF> <QCoreApplication>
  <QAbstractListModel> <QFile> <QFileInfo> <QDir> <QHash> <QThread> <QThreadPool> <QTimer> <QUuid>
  <QPainter>)
# The views' and the app's: the view models' and Qt Quick's.
set(PEVRA_PCH_QUICK ${PEVRA_PCH_QTGUI}
  <QQmlEngine> <QQmlComponent> <QQuickItem> <QQuickWindow> <QQuickPaintedItem>)
# The app tests': the views' and gtest. Not <QGuiApplication> nor <QTest> (which includes it): they
# declare X11's global `Display`, which a source that never asked for it may name otherwise.
set(PEVRA_PCH_APPTESTS ${PEVRA_PCH_QUICK} <gtest/gtest.h> <QSignalSpy>)

# The families, most demanding first: <name> <header set> <libraries>. A target belongs to the
# first family whose libraries it all reaches. GCC takes a precompiled header only where every
# definition it was made with is the same (so a carrier links only what all its family reaches) and
# no other one it tests is set: _REENTRANT (-pthread) for the C library's headers, QT_*_LIB for Qt
# Test's. A source built with -fPIC needs a header built with it, -fPIE one built with that; the
# debug level must be the same too (-g1 everywhere), and so must the optimisation level: a header
# made at -O2 and used at -Og (test code) builds, but GCC 12 then warns falsely of values "maybe used
# uninitialized" inside the standard headers.
set(PEVRA_PCH_FAMILIES
  "apptests|PEVRA_PCH_APPTESTS|GTest::gtest,Qt6::Test,Qt6::Quick,Qt6::Widgets,fmt::fmt,nlohmann_json::nlohmann_json"
  "tests|PEVRA_PCH_TESTS|GTest::gtest,fmt::fmt,nlohmann_json::nlohmann_json"
  "quick|PEVRA_PCH_QUICK|Qt6::Quick,fmt::fmt,nlohmann_json::nlohmann_json"
  "qtgui|PEVRA_PCH_QTGUI|Qt6::Gui,fmt::fmt,nlohmann_json::nlohmann_json"
  "core|PEVRA_PCH_CORE|fmt::fmt,nlohmann_json::nlohmann_json")

# pevra_pch(<target> <set>): <target> precompiles the C++ headers of <set> (a list variable above).
function(pevra_pch target set)
  if(PEVRA_PCH)
    list(TRANSFORM ${set} REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:\\1>" OUTPUT_VARIABLE headers)
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()

# _pevra_reach(<target> <out> <pthread>): the libraries whose usage requirements <target> gets (what
# it links, and what those pass on; not what they only link), and whether one of them asks for -pthread.
function(_pevra_reach target out pthread)
  get_target_property(todo ${target} LINK_LIBRARIES)
  get_target_property(options ${target} COMPILE_OPTIONS)
  list(FILTER todo EXCLUDE REGEX "-NOTFOUND$")
  set(seen ${todo})
  set(threads FALSE)
  if("${options}" MATCHES "-pthread")
    set(threads TRUE)
  endif()
  list(LENGTH todo left)
  while(left GREATER 0)
    list(POP_FRONT todo t)
    list(LENGTH todo left)
    if(NOT TARGET ${t})
      # A pkg-config target of another folder: its flags are in the cache.
      if(t MATCHES "^PkgConfig::(.+)$")
        if("${${CMAKE_MATCH_1}_CFLAGS_OTHER}" MATCHES "-pthread")
          set(threads TRUE)
        endif()
      endif()
      continue()
    endif()
    get_target_property(options ${t} INTERFACE_COMPILE_OPTIONS)
    if("${options}" MATCHES "-pthread")
      set(threads TRUE)
    endif()
    get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    list(FILTER libs EXCLUDE REGEX "-NOTFOUND$")
    foreach(l ${libs})
      if(l MATCHES "^[A-Za-z0-9_:.+-]+$" AND NOT l IN_LIST seen)
        list(APPEND seen ${l})
        list(APPEND todo ${l})
        list(LENGTH todo left)
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
  set(${pthread} ${threads} PARENT_SCOPE)
endfunction()

# pevra_pch_families(<dir>): every target below <dir> with C++ sources builds on the header of its
# family, made once per family and kind of code (-fPIC or -fPIE) by a small carrier target.
function(pevra_pch_families dir)
  if(NOT PEVRA_PCH)
    return()
  endif()
  pevra_targets_of(${dir} "" targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    # Qt's generated resource and plugin stubs are tiny. A unity unit takes the header too: each
    # unit of a test program still starts by parsing gtest, the engine's and Qt's headers.
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(t MATCHES "(_resources_[0-9]+|_qmlcache|plugin|_init)$" OR own OR reused)
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    if(NOT sources)
      continue()
    endif()
    # -pthread defines _REENTRANT, which the C library's headers test.
    _pevra_reach(${t} reach pthread)
    if(pthread)
      continue()
    endif()
    foreach(f ${PEVRA_PCH_FAMILIES})
      string(REPLACE "|" ";" f "${f}")
      list(GET f 0 name)
      list(GET f 1 set)
      list(GET f 2 needs)
      string(REPLACE "," ";" needs "${needs}")
      set(all TRUE)
      foreach(n ${needs})
        if(NOT n IN_LIST reach)
          set(all FALSE)
        endif()
      endforeach()
      if(NOT all)
        continue()
      endif()
      # Qt's targets ask for -fPIC everywhere; otherwise libraries are -fPIC and programs -fPIE.
      if("Qt6::Core" IN_LIST reach OR NOT type STREQUAL "EXECUTABLE")
        set(kind pic)
      else()
        set(kind pie)
      endif()
      # Test code and test servers build at -Og (see tests/CMakeLists.txt).
      get_target_property(options ${t} COMPILE_OPTIONS)
      set(level "")
      if("${options}" MATCHES "-Og")
        set(level _og)
      endif()
      set(carrier pevra_pch_${name}_${kind}${level})
      if(NOT TARGET ${carrier})
        set(src ${CMAKE_BINARY_DIR}/${carrier}.cpp)
        file(CONFIGURE OUTPUT ${src} CONTENT "int main() { return 0; }\n")
        if(kind STREQUAL "pie")
          add_executable(${carrier} EXCLUDE_FROM_ALL ${src})
        else()
          add_library(${carrier} OBJECT EXCLUDE_FROM_ALL ${src})
        endif()
        target_link_libraries(${carrier} PRIVATE ${needs})
        if(level)
          target_compile_options(${carrier} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-Og>)
        endif()
        pevra_pch(${carrier} ${set})
      endif()
      target_precompile_headers(${t} REUSE_FROM ${carrier})
      break()
    endforeach()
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
