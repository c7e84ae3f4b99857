# Helpers shared by every module's CMakeLists.txt.

# tarvona_library(NAME [DIR dir] DEPS ...): a static library from every .cpp/.c below DIR
# (default: the current folder). Sources are globbed so that adding a file needs no edit here.
function(tarvona_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Every library that exists; tests and benchmarks link all of them.
function(tarvona_all_libraries out)
  set(libs)
  foreach(lib Foundation Platform CSMC CIOReport BatteryCore ChargeControl TarvonaShared PlatformSim PlatformLinux PlatformFake)
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
