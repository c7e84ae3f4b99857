# Client signatures: the team's public key the daemon checks clients against, and the signing of
# our own client programs after they are built.
#
# TARVONA_TEAM_PUBLIC_KEY (hex) names the team's key. When it is empty, a development key pair is
# generated into <build>/signing the first time it is needed, and every client program of the
# build is signed with it. A release build gives the public key and, on the signing machine,
# TARVONA_SIGNING_KEY (the secret key file, kept outside the source tree). No secret key is ever
# part of the sources.
include_guard(GLOBAL)

set(TARVONA_TEAM_PUBLIC_KEY "" CACHE STRING "Team's Ed25519 public key (64 hex digits); empty: a development key in the build folder")
set(TARVONA_SIGNING_KEY "" CACHE FILEPATH "Secret key file that signs the client programs after they are built")

set(TARVONA_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
file(MAKE_DIRECTORY ${TARVONA_SIGNING_DIR})
set(team_key_cpp ${TARVONA_SIGNING_DIR}/TeamKey.cpp)

if(TARVONA_TEAM_PUBLIC_KEY)
  if(NOT TARVONA_TEAM_PUBLIC_KEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "TARVONA_TEAM_PUBLIC_KEY must be 64 hex digits")
  endif()
  string(LENGTH "${TARVONA_TEAM_PUBLIC_KEY}" key_length)
  if(NOT key_length EQUAL 64)
    message(FATAL_ERROR "TARVONA_TEAM_PUBLIC_KEY must be 64 hex digits")
  endif()
  file(WRITE ${TARVONA_SIGNING_DIR}/team.pub "${TARVONA_TEAM_PUBLIC_KEY}\n")
  set(TARVONA_SECRET_KEY_FILE "${TARVONA_SIGNING_KEY}" CACHE INTERNAL "")
  add_custom_command(OUTPUT ${team_key_cpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${TARVONA_SIGNING_DIR}/team.pub -DOUT=${team_key_cpp}
            -P ${CMAKE_SOURCE_DIR}/cmake/TeamKey.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/TeamKey.cmake
    COMMENT "Team public key")
  add_custom_target(tarvona-team-key DEPENDS ${team_key_cpp})
else()
  set(TARVONA_SECRET_KEY_FILE ${TARVONA_SIGNING_DIR}/team.key CACHE INTERNAL "")
  # Naming the tool in COMMAND orders it before this step without regenerating the key each
  # time the tool is rebuilt; --keep leaves an existing pair alone.
  add_custom_command(OUTPUT ${TARVONA_SIGNING_DIR}/team.pub ${TARVONA_SIGNING_DIR}/team.key
    COMMAND tarvona-codesign keygen --keep --public-key ${TARVONA_SIGNING_DIR}/team.pub
            --secret-key ${TARVONA_SIGNING_DIR}/team.key
    COMMENT "Development signing key pair in ${TARVONA_SIGNING_DIR}")
  add_custom_command(OUTPUT ${team_key_cpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${TARVONA_SIGNING_DIR}/team.pub -DOUT=${team_key_cpp}
            -P ${CMAKE_SOURCE_DIR}/cmake/TeamKey.cmake
    DEPENDS ${TARVONA_SIGNING_DIR}/team.pub ${CMAKE_SOURCE_DIR}/cmake/TeamKey.cmake
    COMMENT "Team public key")
  add_custom_target(tarvona-team-key DEPENDS ${team_key_cpp} ${TARVONA_SIGNING_DIR}/team.key)
endif()

# The key as compiled into the daemon: `tarvona::teamPublicKeyHex()`.
add_library(TarvonaTeamKey STATIC ${team_key_cpp})
add_dependencies(TarvonaTeamKey tarvona-team-key)

# tarvona_sign_client(TARGET SUFFIX): signs TARGET as <BundlePrefix>.<SUFFIX> of the team after
# each build, when a secret key is at hand.
function(tarvona_sign_client target suffix)
  if(NOT TARVONA_SECRET_KEY_FILE)
    message(STATUS "${target}: no signing key given, left unsigned")
    return()
  endif()
  add_dependencies(${target} tarvona-team-key tarvona-codesign)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:tarvona-codesign> sign --secret-key ${TARVONA_SECRET_KEY_FILE}
            --identifier ${TARVONA_BUNDLE_PREFIX}.${suffix} --team ${TARVONA_TEAM_ID} $<TARGET_FILE:${target}>
    COMMENT "Signing ${target} as ${TARVONA_BUNDLE_PREFIX}.${suffix}")
endfunction()
