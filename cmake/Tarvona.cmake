# Helpers shared by every module's CMakeLists.txt.

# tarvona_library(NAME [DIR dir] DEPS ...): a static library from every .cpp/.c below DIR
# (default: the current folder). Sources are globbed so that adding a file needs no edit here.
# NORECURSE takes only the folder's own files. A library without sources yet is an INTERFACE
# library, so a module can start with headers only.
function(tarvona_library name)
  cmake_parse_arguments(ARG "NORECURSE" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(ARG_NORECURSE)
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Every library that exists; tests and benchmarks link all of them.
function(tarvona_all_libraries out)
  set(libs)
  foreach(lib Foundation Platform CSMC CIOReport BatteryCore ChargeControl TarvonaShared TarvonaWidget PlatformSim PlatformLinux PlatformFake)
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
