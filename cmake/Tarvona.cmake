# Helpers shared by every module's CMakeLists.txt.

# tarvona_header_folder(NAME DIR [NORECURSE] [BASE base] OUT var): a folder of the build tree that
# shows the headers below DIR, and nothing else, under the path they have below BASE (default
# src/; so src/BatteryCore/Storage/HistoryStore.h appears as <folder>/BatteryCore/Storage/HistoryStore.h).
# A module includes other modules' headers only through such folders, so a header it has not
# declared a dependency on is not found: the build refuses a wrong-way include. The links are
# made at configure time; the glob re-runs configure when a header is added or removed.
function(tarvona_header_folder name dir)
  cmake_parse_arguments(ARG "NORECURSE" "OUT;BASE" "" ${ARGN})
  if(NOT ARG_BASE)
    set(ARG_BASE ${CMAKE_SOURCE_DIR}/src)
  endif()
  set(folder ${CMAKE_BINARY_DIR}/include/${name})
  file(RELATIVE_PATH prefix ${ARG_BASE} ${dir})
  if(ARG_NORECURSE)
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  else()
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${dir}/*.h)
  endif()
  # Rebuilt whole, so a header that went away leaves no link behind. The compiler and ninja
  # follow the links, so a new link to an unchanged header rebuilds nothing.
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder}/${prefix})
  foreach(h ${headers})
    file(RELATIVE_PATH rel ${dir} ${h})
    get_filename_component(sub ${folder}/${prefix}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${sub})
    file(CREATE_LINK ${h} ${folder}/${prefix}/${rel} SYMBOLIC)
  endforeach()
  set(${ARG_OUT} ${folder} PARENT_SCOPE)
endfunction()

# tarvona_library(NAME [DIR dir] [NORECURSE] [BASE base] DEPS ... [PRIVATE_DEPS ...]): a static
# library from every .cpp/.c below DIR (default: the current folder). Sources are globbed so that
# adding a file needs no edit here; NORECURSE takes only the folder's own files (and headers).
# Its headers are included by their path below BASE (default src/; a program's parts use their
# program's folder).
# The library sees its own headers and those of what it links (DEPS, transitively), never the
# whole of src/. A library without sources yet is an INTERFACE library, so a module can start
# with headers only.
function(tarvona_library name)
  cmake_parse_arguments(ARG "NORECURSE" "DIR;BASE" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT ARG_BASE)
    set(ARG_BASE ${CMAKE_SOURCE_DIR}/src)
  endif()
  if(ARG_NORECURSE)
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
    tarvona_header_folder(${name} ${ARG_DIR} NORECURSE BASE ${ARG_BASE} OUT headers)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
    tarvona_header_folder(${name} ${ARG_DIR} BASE ${ARG_BASE} OUT headers)
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${headers})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${headers})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Every library that exists; tests and benchmarks link all of them.
function(tarvona_all_libraries out)
  set(libs)
  foreach(lib Foundation Platform IPC CSMC CIOReport BatteryCore ChargeControl TarvonaShared TarvonaWidget PlatformSim PlatformLinux PlatformFake Machine)
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
