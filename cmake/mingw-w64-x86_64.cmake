# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64).
# The -posix compilers: the default win32 thread model has no std::thread or std::mutex.
# -static: the runtime (libstdc++, libgcc, winpthreads) goes into each .exe, so none travels beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PONTIVA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PONTIVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PONTIVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PONTIVA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${PONTIVA_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${PONTIVA_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${PONTIVA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
