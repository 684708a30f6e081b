# The libraries of the Windows cross build, under QUORVI_WINDOWS_RAIZ
# (include/, lib/: built by scripts/windows.sh from Debian's source packages)
# and MinGW's own sysroot (zlib from libz-mingw-w64-dev), under the same
# target names the host build finds, so the rest of CMakeLists.txt is one.
# Everything links statically: the programs need no DLL beside them.
if(NOT QUORVI_WINDOWS_RAIZ)
  message(FATAL_ERROR "QUORVI_WINDOWS_RAIZ: a pasta das bibliotecas (scripts/windows.sh)")
endif()
set(_inc "${QUORVI_WINDOWS_RAIZ}/include")
set(_lib "${QUORVI_WINDOWS_RAIZ}/lib")

function(quorvi_biblioteca alvo arquivo)
  add_library(${alvo} STATIC IMPORTED GLOBAL)
  set_target_properties(${alvo} PROPERTIES IMPORTED_LOCATION "${arquivo}"
                        INTERFACE_INCLUDE_DIRECTORIES "${_inc}")
endfunction()
function(quorvi_cabecalhos alvo)
  add_library(${alvo} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${alvo} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_inc}")
endfunction()

find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
quorvi_cabecalhos(Boost::headers)
quorvi_cabecalhos(nlohmann_json::nlohmann_json)
quorvi_cabecalhos(CLI11::CLI11)
quorvi_biblioteca(SQLite::SQLite3 "${_lib}/libsqlite3.a")
quorvi_biblioteca(PkgConfig::UTF8PROC "${_lib}/libutf8proc.a")
set_property(TARGET PkgConfig::UTF8PROC APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
quorvi_biblioteca(PkgConfig::LIBZIP "${_lib}/libzip.a")
set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB bcrypt)
quorvi_biblioteca(PkgConfig::XLSXWRITER "${_lib}/libxlsxwriter.a")
set_property(TARGET PkgConfig::XLSXWRITER APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
quorvi_biblioteca(PkgConfig::EXPAT "${_lib}/libexpat.a")
set_property(TARGET PkgConfig::EXPAT APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)

# Windows' own: WinHTTP (the HTTP client), CNG (hashes, PBKDF2, random
# bytes), crypt32 (base64), Winsock (Boost.Asio and the server), the shell
# (opening the browser).
set(QUORVI_LIBS
  nlohmann_json::nlohmann_json SQLite::SQLite3 CLI11::CLI11 PkgConfig::LIBZIP
  PkgConfig::UTF8PROC PkgConfig::XLSXWRITER PkgConfig::EXPAT ZLIB::ZLIB Threads::Threads Boost::headers
  winhttp bcrypt crypt32 ws2_32 mswsock shell32)
# Windows 10 APIs; every file is opened in binary mode (MinGW's binmode.o):
# the bytes written are the bytes asked for, never "\r\n" for "\n".
# gmtime_r and localtime_r come from MinGW's <time.h> when asked for.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN
                        _POSIX_THREAD_SAFE_FUNCTIONS)
add_link_options(-s -static -static-libgcc -static-libstdc++
                 "/usr/${QUORVI_MINGW}/lib/binmode.o")
