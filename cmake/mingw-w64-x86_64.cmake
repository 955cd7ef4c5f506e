# Cross-building the updater for 64-bit Windows on Debian with mingw-w64 (the
# posix flavour, for std::thread), against a Qt 5 and a libusb-1.0 built for
# Windows (scripts/windows builds both). Their install prefixes come from
# ARTNET_WINDOWS_QT and ARTNET_WINDOWS_LIBUSB, as cache entries or environment
# variables. Test programs run under wine through cmake/wine-run.
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DARTNET_WINDOWS_QT=... -DARTNET_WINDOWS_LIBUSB=...

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ARTNET_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ARTNET_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ARTNET_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ARTNET_MINGW}-windres)

# This file is read again for every compiler check, where only the
# environment is passed on; keep the prefixes there.
foreach(var ARTNET_WINDOWS_QT ARTNET_WINDOWS_LIBUSB)
  if(NOT ${var})
    set(${var} "$ENV{${var}}")
  endif()
  if(NOT ${var})
    message(FATAL_ERROR "${var}: the install prefix of the Windows build of "
                        "${var} is needed (scripts/windows sets it)")
  endif()
  set(ENV{${var}} "${${var}}")
endforeach()

# nlohmann-json is header-only: the host's copy serves, through a folder of
# its own, because its package files would put all of /usr/include (the
# host's C library headers) on the Windows compiler's path.
set(ARTNET_HOST_JSON "${CMAKE_BINARY_DIR}/host-nlohmann-json")
if(NOT EXISTS "${ARTNET_HOST_JSON}/include/nlohmann")
  file(MAKE_DIRECTORY "${ARTNET_HOST_JSON}/include" "${ARTNET_HOST_JSON}/share/cmake")
  file(CREATE_LINK /usr/include/nlohmann "${ARTNET_HOST_JSON}/include/nlohmann" SYMBOLIC)
  file(COPY /usr/share/cmake/nlohmann_json DESTINATION "${ARTNET_HOST_JSON}/share/cmake")
endif()

set(CMAKE_FIND_ROOT_PATH
  /usr/${ARTNET_MINGW}
  "${ARTNET_WINDOWS_QT}"
  "${ARTNET_WINDOWS_LIBUSB}"
  "${ARTNET_HOST_JSON}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config finds the Windows libusb and nothing of the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${ARTNET_WINDOWS_LIBUSB}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The compiler's own runtime DLLs (C++ library, unwinder, threads), which
# every program of this build needs beside it.
set(ARTNET_WINDOWS_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(found "${found}" REALPATH)
  list(APPEND ARTNET_WINDOWS_RUNTIME_DLLS "${found}")
endforeach()

# Where wine finds the DLLs of a program of this build.
set(ARTNET_WINDOWS_DLL_DIRS "${ARTNET_WINDOWS_QT}/bin" "${ARTNET_WINDOWS_LIBUSB}/bin")
foreach(dll IN LISTS ARTNET_WINDOWS_RUNTIME_DLLS)
  get_filename_component(dir "${dll}" DIRECTORY)
  list(APPEND ARTNET_WINDOWS_DLL_DIRS "${dir}")
endforeach()
list(REMOVE_DUPLICATES ARTNET_WINDOWS_DLL_DIRS)
string(REPLACE ";" ":" dll_path "${ARTNET_WINDOWS_DLL_DIRS}")
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_LIST_DIR}/wine-run;--dlls;${dll_path};--plugins;${ARTNET_WINDOWS_QT}/plugins")
