# Cross build for Windows x64 with Debian's MinGW-w64 (posix threads, so
# std::thread and std::mutex work). The libraries built for Windows by
# scripts/windows.sh live under QUORVI_WINDOWS_RAIZ (include/, lib/); the
# header-only ones (Boost, nlohmann/json, CLI11) are the host's, reached through
# links in that same include/ folder so no other host header is ever seen.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORVI_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVI_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVI_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVI_MINGW}-windres)
set(CMAKE_AR ${QUORVI_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUORVI_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

set(QUORVI_WINDOWS_RAIZ "" CACHE PATH "Raiz das bibliotecas compiladas para Windows")
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVI_MINGW} ${QUORVI_WINDOWS_RAIZ})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
