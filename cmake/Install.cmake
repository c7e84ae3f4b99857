# What `cmake --install` puts on a Linux machine, and the Debian package built from it (the
# `deb` target, packaging/debian/build-deb): the daemon and its systemd units, the command-line
# client with its signature (the daemon talks only to signed clients), the widget renderer, the
# Linux energy library, the desktop entry that hands tarvona:// URLs to the client, the polkit
# action, manual pages, shell completion and documentation.
#
# Paths that programs name (a unit's ExecStart=) are worked out when installing, from the prefix
# installed to: `cmake --install build --prefix /usr` on a build configured for /usr/local puts
# /usr/sbin/cellwarden into the unit, not /usr/local/sbin/cellwarden.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(TARVONA_MAINTAINER "Tarvona Maintainers <packages@tarvona.org>" CACHE STRING
  "The Debian package's maintainer: a name and the project's address")
set(TARVONA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tarvona)
# Where the signatures of installed client programs live; the daemon looks for them here,
# relative to its own executable (src/IPC/CodeSignature, signatureFolderBeside).
set(TARVONA_SIGNATURE_DIR lib/tarvona/signatures)

if(TARGET tarvona)
  # Copied byte for byte (never stripped or relinked), so the build's signature still matches.
  install(PROGRAMS $<TARGET_FILE:tarvona> DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARVONA_SECRET_KEY_FILE)
    # Written next to the program by the post-build signing step.
    install(FILES $<TARGET_FILE:tarvona>.sig DESTINATION ${TARVONA_SIGNATURE_DIR})
  endif()
endif()
# What `tarvona record` becomes by exec (apps/tarvona/record/RecordCommand.h): private to it, so
# not on the PATH; found from the client's own folder as ../libexec/tarvona. Its signature sits
# with the others, where the daemon looks.
if(TARGET tarvona-record)
  install(PROGRAMS $<TARGET_FILE:tarvona-record> DESTINATION libexec/tarvona)
  if(TARVONA_SECRET_KEY_FILE)
    install(FILES $<TARGET_FILE:tarvona-record>.sig DESTINATION ${TARVONA_SIGNATURE_DIR})
  endif()
endif()
if(TARGET tarvona-widget)
  install(TARGETS tarvona-widget RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET cellwarden)
  install(TARGETS cellwarden RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/desktop/tarvona-url-handler.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Who may change the charge settings (polkit action org.tarvona.cellwarden.configure).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/polkit/org.tarvona.cellwarden.policy
  DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES ${CMAKE_SOURCE_DIR}/docs/linux.md DESTINATION ${TARVONA_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/fleet.md DESTINATION ${TARVONA_DOC_DIR})
# The alerting rules and an agent's configuration for the Prometheus that receives the fleet's
# samples (docs/fleet.md): examples an administrator copies, not read from here.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/prometheus/tarvona-rules.yml
  ${CMAKE_SOURCE_DIR}/packaging/prometheus/prometheus-agent.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvona/prometheus)

# tarvona_install_unit(TEMPLATE SYSTEM|USER): the unit packaging/systemd/TEMPLATE (NAME.in, or
# NAME for a unit that names no path), installed as NAME under lib/systemd/system or
# lib/systemd/user of the prefix. In the template,
# @TARVONA_DAEMON_PATH@, @TARVONA_CLIENT_PATH@, @TARVONA_BINDIR@ and @TARVONA_SBINDIR@ are the
# installed programs and their folders, @TARVONA_MACH_SERVICE@ the daemon's socket name.
# System units the package enables and starts are also named in packaging/debian/postinst.
function(tarvona_install_unit template kind)
  string(TOLOWER "${kind}" kind)
  if(NOT kind MATCHES "^(system|user)$")
    message(FATAL_ERROR "tarvona_install_unit(${template}): SYSTEM or USER, not ${kind}")
  endif()
  string(REGEX REPLACE "\\.in$" "" name "${template}")
  set(staged ${CMAKE_BINARY_DIR}/packaging/installed-units/${name})
  install(CODE "
    foreach(pair \"BINDIR;${CMAKE_INSTALL_BINDIR}\" \"SBINDIR;${CMAKE_INSTALL_SBINDIR}\")
      list(GET pair 0 dir)
      list(GET pair 1 rel)
      if(IS_ABSOLUTE \"\${rel}\")
        set(TARVONA_\${dir} \"\${rel}\")
      else()
        set(TARVONA_\${dir} \"\${CMAKE_INSTALL_PREFIX}/\${rel}\")
      endif()
    endforeach()
    set(TARVONA_DAEMON_PATH \"\${TARVONA_SBINDIR}/cellwarden\")
    set(TARVONA_CLIENT_PATH \"\${TARVONA_BINDIR}/tarvona\")
    set(TARVONA_MACH_SERVICE \"${TARVONA_BUNDLE_PREFIX}.helper\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/systemd/${template}\" \"${staged}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/${kind}\" TYPE FILE FILES \"${staged}\")
  ")
endfunction()

tarvona_install_unit(cellwarden.socket.in SYSTEM)
tarvona_install_unit(cellwarden.service.in SYSTEM)
tarvona_install_unit(tarvona-record.service.in USER)
tarvona_install_unit(tarvona-tray.service.in USER)
# Fleet metrics for node_exporter (docs/fleet.md): an administrator enables the timer.
tarvona_install_unit(tarvona-metrics.service.in SYSTEM)
tarvona_install_unit(tarvona-metrics.timer SYSTEM)

# The tray's XDG autostart entry, which defers to its user unit under systemd. It belongs in
# /etc for the /usr prefix (a conffile in the package) and in PREFIX/etc otherwise.
install(CODE "
  set(etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(etc /etc)
  endif()
  file(INSTALL DESTINATION \"\${etc}/xdg/autostart\" TYPE FILE
       FILES \"${CMAKE_SOURCE_DIR}/packaging/desktop/tarvona-tray.desktop\")
")

# Manual pages: every packaging/man/NAME.N, installed gzipped as man/manN/NAME.N.gz.
file(GLOB man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/man/*.[1-8])
set(man_outputs)
foreach(page ${man_pages})
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[1-8]$" section ${name})
  set(out ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND gzip -9 -n -c ${page} > ${out}
    DEPENDS ${page}
    COMMENT "Manual page ${name}")
  list(APPEND man_outputs ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(tarvona-man ALL DEPENDS ${man_outputs})

# Shell completion for each program, where each shell looks for it: packaging/completion/
# PROGRAM.bash, _PROGRAM (zsh) and PROGRAM.fish. zsh reads vendor-completions only on Debian's
# own /usr; elsewhere site-functions.
set(completion ${CMAKE_SOURCE_DIR}/packaging/completion)
foreach(program tarvona tarvona-widget)
  install(FILES ${completion}/${program}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME ${program})
  install(FILES ${completion}/${program}.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  install(CODE "
    set(zsh_dir site-functions)
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(zsh_dir vendor-completions)
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${zsh_dir}\" TYPE FILE
         FILES \"${completion}/_${program}\")
  ")
endforeach()

# The Debian package: `cmake --build build --target deb` writes build/tarvona_<version>_<arch>.deb
# and its -dbgsym companion. The script installs into a staging folder, splits off the debug
# symbols, strips, signs the stripped client again and builds the package with dpkg-deb.
set(deb_settings ${CMAKE_BINARY_DIR}/packaging/deb.conf)
set(quoted_maintainer "${TARVONA_MAINTAINER}")
string(REPLACE "'" "'\\''" quoted_maintainer "${quoted_maintainer}")
set(codesign_tool "")
if(TARGET tarvona-codesign)
  set(codesign_tool $<TARGET_FILE:tarvona-codesign>)
endif()
file(GENERATE OUTPUT ${deb_settings} CONTENT "# Written by cmake/Install.cmake: what packaging/debian/build-deb needs to know of this build.
version='${PROJECT_VERSION}'
maintainer='${quoted_maintainer}'
secret_key='${TARVONA_SECRET_KEY_FILE}'
codesign='${codesign_tool}'
")
add_custom_target(deb
  COMMAND ${CMAKE_SOURCE_DIR}/packaging/debian/build-deb ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}
  COMMENT "Debian package"
  USES_TERMINAL)
foreach(t tarvona cellwarden tarvona-widget tarvona-codesign tarvona-energy-linux tarvona-man)
  if(TARGET ${t})
    add_dependencies(deb ${t})
  endif()
endforeach()
