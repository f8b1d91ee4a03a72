# Installation beyond the binary (manual page, shell completions, systemd unit, example
# configuration) and the Debian package (make package). All of it hangs off the hullwatch target.

set(HW_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(HW_PACKAGING_BINARY_DIR ${PROJECT_BINARY_DIR}/packaging)

# The manual page and completions come from the built binary, so they always match its options.
set(HW_GENERATED_DOCS
    ${HW_PACKAGING_BINARY_DIR}/hullwatch.1.gz
    ${HW_PACKAGING_BINARY_DIR}/hullwatch.bash
    ${HW_PACKAGING_BINARY_DIR}/_hullwatch)
add_custom_command(
  OUTPUT ${HW_GENERATED_DOCS}
  COMMAND sh ${HW_PACKAGING_DIR}/generate-docs.sh $<TARGET_FILE:hullwatch> ${HW_PACKAGING_BINARY_DIR}
  DEPENDS hullwatch ${HW_PACKAGING_DIR}/generate-docs.sh ${HW_PACKAGING_DIR}/hullwatch.1.description
          ${HW_PACKAGING_DIR}/hullwatch.1.sections
  COMMENT "Generating the hullwatch manual page and shell completions"
  VERBATIM)
add_custom_target(hullwatch_docs ALL DEPENDS ${HW_GENERATED_DOCS})

install(FILES ${HW_PACKAGING_BINARY_DIR}/hullwatch.1.gz DESTINATION share/man/man1)
install(FILES ${HW_PACKAGING_BINARY_DIR}/hullwatch.bash
        DESTINATION share/bash-completion/completions RENAME hullwatch)
install(FILES ${HW_PACKAGING_BINARY_DIR}/_hullwatch DESTINATION share/zsh/vendor-completions)

install(FILES ${HW_PACKAGING_DIR}/debian/copyright DESTINATION share/doc/hullwatch
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The installed binary is stripped whatever the build type, so that make install, the package
# and the container image ship the same small binary; the build tree keeps the debug build.
if(CMAKE_STRIP)
  install(CODE "
    set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/hullwatch\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${_bin}\" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"could not strip \${_bin}\")
    endif()")
endif()

configure_file(${HW_PACKAGING_DIR}/install-extras.cmake.in
               ${HW_PACKAGING_BINARY_DIR}/install-extras.cmake @ONLY)
install(SCRIPT ${HW_PACKAGING_BINARY_DIR}/install-extras.cmake)

# Debian package. DESTDIR staging lets the install script see where /etc lies in the package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hullwatch)
set(CPACK_PACKAGE_VERSION ${HULLWATCH_VERSION})
set(CPACK_PACKAGE_VENDOR hullwatch)
# The Maintainer field: -DHW_MAINTAINER="Name <address>", else Debian's DEBFULLNAME and DEBEMAIL
# when both are set, else the project's maintainers.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(_maintainer "hullwatch maintainers <maintainers@users.noreply.c-seed-75f955d0.example>")
endif()
set(HW_MAINTAINER "${_maintainer}" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${HW_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prometheus metrics of the Docker containers on a host")
set(CPACK_PACKAGE_DESCRIPTION
    "hullwatch is a small service that exports the state and resource use of the Docker
containers on its host as Prometheus metrics, read afresh from the Docker Engine API on every
scrape. It also serves a JSON health check and a landing page. The package installs a hardened
systemd unit (not enabled) and an example configuration in /etc/quill-exporter.")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "docker.io | docker-ce")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${HW_PACKAGING_DIR}/debian/conffiles
    ${HW_PACKAGING_DIR}/debian/postinst
    ${HW_PACKAGING_DIR}/debian/prerm
    ${HW_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
