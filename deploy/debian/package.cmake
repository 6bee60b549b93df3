# The Debian package: one .deb holding the runtime component, named
# zorvane_<version>_<arch>.deb, with the library dependencies computed by dpkg-shlibdeps.

set(ZORVANE_PACKAGE_MAINTAINER "Zorvane developers <maintainers@zorvane.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(debian_source ${CMAKE_CURRENT_LIST_DIR})
set(debian_binary ${CMAKE_CURRENT_BINARY_DIR}/debian)

configure_file(${debian_source}/changelog.in ${debian_binary}/changelog @ONLY)
zorvane_gzip(${debian_binary}/changelog)
install(FILES ${debian_binary}/changelog.gz ${debian_source}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

foreach(script postinst prerm postrm)
  configure_file(${debian_source}/${script}.in ${debian_binary}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
file(WRITE ${debian_binary}/conffiles "${ZORVANE_CONFIG_DIR}/zorvane.env\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvane)
set(CPACK_PACKAGE_VENDOR "Zorvane developers")
set(CPACK_PACKAGE_CONTACT "${ZORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-hosted speech-to-text and text-to-speech HTTP gateway")
set(CPACK_PACKAGE_DESCRIPTION "\
Zorvane is one long-lived HTTP service that gives the rest of an application
speech-to-text and text-to-speech. Uploads are converted with ffmpeg and
transcribed by the whisper.cpp command-line program; texts are spoken by
edge-tts when it is installed, else by espeak-ng. Health and status routes
report which of these programs are ready.
.
The package installs the service as a hardened systemd unit running as the
system user zorvane, with its environment in /etc/zorvane/zorvane.env and its
working directory /var/lib/zorvane, where
/usr/share/zorvane/setup-whisper.sh prepares the whisper program and model.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The unit, the environment file and the working directory have absolute destinations.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};runtime;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The outside programs the service runs, and the tool that makes its user; the libraries
# it links come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, espeak-ng, adduser")
# What setup-whisper.sh needs to build the whisper program and fetch a model.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cmake, g++, git, curl, npm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${debian_binary}/conffiles
    ${debian_binary}/postinst
    ${debian_binary}/prerm
    ${debian_binary}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
