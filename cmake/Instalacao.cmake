# How the program reaches its users: the Linux desktop download, built with
# the program into <build>/downloads/ (never into the sources; the server of
# a source tree serves build/downloads/, or the folder QUORVI_PASTA_DOWNLOADS
# names), and the Debian package made by `cpack -G DEB` from the build folder,
# which places the download in its web/downloads/.

# --- The Linux desktop download ---------------------------------------------
# One file: a short sh starter followed by the program, every library it
# loads (libc and the loader included) and the web pages. It is rebuilt when
# the launcher or any web file changes; new web files are picked up by the
# glob at the next build.
option(QUORVI_DOWNLOAD_LINUX "Montar <build>/downloads/Quorvi-SDR-linux junto com o programa" ON)
if(QUORVI_DOWNLOAD_LINUX)
  file(GLOB_RECURSE QUORVI_WEB_ARQUIVOS CONFIGURE_DEPENDS LIST_DIRECTORIES false
       "${CMAKE_SOURCE_DIR}/web/*")
  list(FILTER QUORVI_WEB_ARQUIVOS EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/web/downloads/")
  # The list itself is a dependency too: a removed web file changes it (the
  # glob above re-runs the configuration), so the download is made again.
  string(REPLACE ";" "\n" QUORVI_WEB_LISTA "${QUORVI_WEB_ARQUIVOS}")
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/web-arquivos.txt" CONTENT "${QUORVI_WEB_LISTA}\n")
  set(QUORVI_DOWNLOAD_LINUX_ARQUIVO "${CMAKE_BINARY_DIR}/downloads/Quorvi-SDR-linux")
  add_custom_command(
    OUTPUT "${QUORVI_DOWNLOAD_LINUX_ARQUIVO}"
    COMMAND bash "${CMAKE_SOURCE_DIR}/tools/empacotar-linux.sh" "$<TARGET_FILE:quorvi-sdr>"
            "${CMAKE_SOURCE_DIR}/web" "${CMAKE_SOURCE_DIR}/pacote/iniciar-linux.sh"
            "${QUORVI_DOWNLOAD_LINUX_ARQUIVO}"
    DEPENDS quorvi-sdr "${CMAKE_SOURCE_DIR}/tools/empacotar-linux.sh"
            "${CMAKE_SOURCE_DIR}/pacote/iniciar-linux.sh" ${QUORVI_WEB_ARQUIVOS}
            "${CMAKE_BINARY_DIR}/web-arquivos.txt"
    COMMENT "Montando downloads/Quorvi-SDR-linux"
    VERBATIM)
  add_custom_target(Quorvi-SDR-linux ALL DEPENDS "${QUORVI_DOWNLOAD_LINUX_ARQUIVO}")
endif()

# --- The Debian package -------------------------------------------------------
# Everything of the program lives under /opt/quorvi-sdr (bin/ and web/, so the
# installation root is still the parent of the executables' folder); the
# package adds the command on the PATH, the desktop entry, the hosted
# platform's service (not enabled) and its settings file. Destinations are
# relative to "/", the packaging prefix.
set(QUORVI_VERSAO "0.1.0" CACHE STRING "Versao do pacote Debian")
set(QUORVI_RAIZ_PACOTE "opt/quorvi-sdr")

install(TARGETS quorvi-tela quorvi-sdr RUNTIME DESTINATION "${QUORVI_RAIZ_PACOTE}/bin")
if(TARGET quorvi-prospeccao)
  install(TARGETS quorvi-prospeccao RUNTIME DESTINATION "${QUORVI_RAIZ_PACOTE}/bin")
endif()
# The pages as the build found them, and the desktop downloads the platform
# offers (the Linux one is built above), in the web folder's downloads/ where
# the installed server looks by default.
install(DIRECTORY "${CMAKE_SOURCE_DIR}/web/" DESTINATION "${QUORVI_RAIZ_PACOTE}/web"
        PATTERN ".*" EXCLUDE PATTERN "downloads" EXCLUDE)
if(QUORVI_DOWNLOAD_LINUX)
  install(FILES "${QUORVI_DOWNLOAD_LINUX_ARQUIVO}" DESTINATION "${QUORVI_RAIZ_PACOTE}/web/downloads"
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
endif()

# Links made here and installed as links.
set(QUORVI_LINKS "${CMAKE_BINARY_DIR}/pacote-links")
file(MAKE_DIRECTORY "${QUORVI_LINKS}")
# /usr/bin/quorvi-sdr: /proc/self/exe resolves the link, so the launcher still
# finds /opt/quorvi-sdr as its installation root.
file(CREATE_LINK "/${QUORVI_RAIZ_PACOTE}/bin/quorvi-sdr" "${QUORVI_LINKS}/quorvi-sdr" SYMBOLIC)
# The server's and the command's default data folder (installation root,
# "data") is the hosted service's state folder: nothing is ever written under
# /opt, whoever starts them without options.
file(CREATE_LINK "/var/lib/quorvi-sdr" "${QUORVI_LINKS}/data" SYMBOLIC)
install(FILES "${QUORVI_LINKS}/quorvi-sdr" DESTINATION "usr/bin")
install(FILES "${QUORVI_LINKS}/data" DESTINATION "${QUORVI_RAIZ_PACOTE}")

install(FILES "${CMAKE_SOURCE_DIR}/pacote/quorvi-sdr.desktop" DESTINATION "usr/share/applications")
install(FILES "${CMAKE_SOURCE_DIR}/pacote/quorvi-sdr.svg"
        DESTINATION "usr/share/icons/hicolor/scalable/apps")
install(FILES "${CMAKE_SOURCE_DIR}/pacote/quorvi-tela.service" DESTINATION "lib/systemd/system")
# The administrator's settings hold a password until the first start: only
# root reads them (systemd loads them before dropping to the service's user).
install(FILES "${CMAKE_SOURCE_DIR}/pacote/plataforma.env" DESTINATION "etc/quorvi-sdr"
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES "${CMAKE_SOURCE_DIR}/pacote/nginx-quorvi-sdr.conf"
        DESTINATION "usr/share/doc/quorvi-sdr/exemplos")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quorvi-sdr")
set(CPACK_PACKAGE_VERSION "${QUORVI_VERSAO}")
set(CPACK_PACKAGE_VENDOR "Quorvi")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prospecção B2B sobre o cadastro aberto de CNPJ")
set(CPACK_PACKAGE_DESCRIPTION
    "Programa de mesa (quorvi-sdr), servidor da plataforma (quorvi-tela) e comando de prospeccao (quorvi-prospeccao).")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Equipe Quorvi SDR <suporte@quorvi.com.br>")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
# Library dependencies come from dpkg-shlibdeps; the browser opener and the
# front proxy are what the launcher and the hosted platform work with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nginx")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/pacote/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
