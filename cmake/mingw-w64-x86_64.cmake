# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread and std::mutex need).
#
# What is built runs here under Wine (the emulator below), for CTest too.
#
# Used twice: scripts/windows/build-qt.sh builds Qt with it (a copy goes into the Qt folder,
# so that Qt's own qt.toolchain.cmake keeps working however the clone moves), and the program
# and scripts/windows/smoke/ are built with it against that Qt. For the latter, name the Qt
# folder (the last line build-qt.sh prints) in SNEDAR_WINDOWS_QT, as a CMake or an
# environment variable:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DSNEDAR_WINDOWS_QT="$(scripts/windows/build-qt.sh | tail -n 1)"

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_snedar_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_snedar_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_snedar_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_snedar_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_snedar_triple})

# The toolchain file is read again for every try_compile project; the environment carries the
# Qt folder there, where a cache variable given on the command line would not arrive.
if(SNEDAR_WINDOWS_QT)
  set(ENV{SNEDAR_WINDOWS_QT} "${SNEDAR_WINDOWS_QT}")
elseif(DEFINED ENV{SNEDAR_WINDOWS_QT})
  set(SNEDAR_WINDOWS_QT "$ENV{SNEDAR_WINDOWS_QT}")
endif()
if(SNEDAR_WINDOWS_QT)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${SNEDAR_WINDOWS_QT}")
  list(PREPEND CMAKE_PREFIX_PATH "${SNEDAR_WINDOWS_QT}")
endif()

# Qt's tools (moc, rcc, uic) run on this machine: they are Debian's own, of the same version.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr)
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
  file(GLOB _snedar_host_info /usr/lib/*/cmake/Qt6HostInfo/Qt6HostInfoConfig.cmake)
  if(_snedar_host_info)
    list(GET _snedar_host_info 0 _snedar_host_info)
    get_filename_component(QT_HOST_PATH_CMAKE_DIR "${_snedar_host_info}/../.." ABSOLUTE)
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run under Wine, through a script that starts again a program Wine never started.
find_program(WINE_COMMAND NAMES wine wine64)
if(WINE_COMMAND)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-test.sh)
endif()
