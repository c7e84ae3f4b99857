# What `cmake --install` puts on a Linux machine, and the Debian package CPack builds from it:
# the daemon and its systemd units, the command-line client with its signature (the daemon
# talks only to signed clients, and the signature is checked against the installed file), the
# widget renderer, and the desktop entry that hands tarvona:// URLs to the client.
include_guard(GLOBAL)
include(GNUInstallDirs)

if(TARGET tarvona)
  # Copied byte for byte (never stripped or relinked), so the signature still matches.
  install(PROGRAMS $<TARGET_FILE:tarvona> DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARVONA_SECRET_KEY_FILE)
    # Written next to the program by the post-build signing step.
    install(FILES $<TARGET_FILE:tarvona>.sig DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endif()
if(TARGET tarvona-widget)
  install(TARGETS tarvona-widget RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/desktop/tarvona-url-handler.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/docs/linux.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Fleet metrics (docs/fleet.md): the system timer that keeps node_exporter's textfile current,
# and the alerting rules for the Prometheus that receives the fleet's samples.
set(TARVONA_CLIENT_PATH "${CMAKE_INSTALL_FULL_BINDIR}/tarvona")
configure_file(${CMAKE_SOURCE_DIR}/packaging/systemd/tarvona-metrics.service.in
  ${CMAKE_BINARY_DIR}/packaging/systemd/tarvona-metrics.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/systemd/tarvona-metrics.service
  ${CMAKE_SOURCE_DIR}/packaging/systemd/tarvona-metrics.timer DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/prometheus/tarvona-rules.yml
  ${CMAKE_SOURCE_DIR}/packaging/prometheus/prometheus-agent.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvona/prometheus)
install(FILES ${CMAKE_SOURCE_DIR}/docs/fleet.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tarvona")
set(CPACK_PACKAGE_VENDOR "Tarvona")
set(CPACK_PACKAGE_CONTACT "Tarvona <tarvona@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps a notebook battery at a charge limit (cellwarden daemon, tarvona client, widget)")
# The units name the daemon by its configured path, so the package keeps the configured prefix
# (build it with -DCMAKE_INSTALL_PREFIX=/usr).
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "power-profiles-daemon")
# Unit files are installed; enabling them is the administrator's choice (docs/linux.md).
include(CPack)
