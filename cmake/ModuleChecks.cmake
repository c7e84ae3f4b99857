# Tests that a module cannot include what it has not declared: each compiles one include with a
# module's own include path and passes only when the compiler reports that header missing.
# A header that is found (or any other failure) fails the test.

# tarvona_refused_include(MODULE HEADER): MODULE must not see HEADER.
function(tarvona_refused_include module header)
  string(MAKE_C_IDENTIFIER "${module}_${header}" stem)
  set(probe ${CMAKE_BINARY_DIR}/module-checks/${stem}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  string(REPLACE "." "\\." pattern "${header}: No such file or directory")
  add_test(NAME "modules.${module}-refuses-${header}"
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++23 -fsyntax-only
            "-I$<JOIN:$<TARGET_PROPERTY:${module},INCLUDE_DIRECTORIES>,;-I>" ${probe}
    COMMAND_EXPAND_LISTS)
  set_tests_properties("modules.${module}-refuses-${header}" PROPERTIES
    PASS_REGULAR_EXPRESSION "${pattern}" TIMEOUT 60)
endfunction()

# The bottom of the stack sees none of what is built on it.
tarvona_refused_include(Foundation BatteryCore/Storage/HistoryStore.h)
# The seam interfaces see no backend.
tarvona_refused_include(Platform Platform/sim/VirtualMac.h)
tarvona_refused_include(Platform IPC/IpcServer.h)
# Analytics point one way: insights read reports, reports never reach back into insights.
tarvona_refused_include(BatteryCorePatterns BatteryCore/Insights/InsightEngine.h)
# The daemon sees nothing of the analytics, nor of ICU's text for people.
tarvona_refused_include(CellwardenCore BatteryCore/Insights/InsightEngine.h)
tarvona_refused_include(CellwardenCore Foundation/Localized/DateText.h)
# ...and the two long-running programs need no ICU library at all (ICU was 4 MB of the daemon's
# memory and 1.6 MB of the recorder's).
foreach(program cellwarden tarvona-record)
  if(TARGET ${program})
    add_test(NAME modules.${program}-needs-no-ICU
      COMMAND sh -c "readelf -d \"$1\" | grep NEEDED && ! readelf -d \"$1\" | grep -q 'NEEDED.*libicu'" sh $<TARGET_FILE:${program}>)
  endif()
endforeach()
# One place builds the machine: the seams see no machine, the Linux backends nothing of a Mac
# (no SMC, no virtual Mac), and the daemon no backend at all.
tarvona_refused_include(Platform Machine/Machine.h)
tarvona_refused_include(PlatformLinux Platform/sim/VirtualMac.h)
tarvona_refused_include(PlatformLinux CSMC/smc.h)
tarvona_refused_include(CellwardenCore Platform/linux/LinuxChargeSwitch.h)
tarvona_refused_include(CellwardenCore Platform/sim/SMCChargeControl.h)
# The parts of the `tarvona` application, checked the same way.
include(${CMAKE_SOURCE_DIR}/apps/tarvona/LayerChecks.cmake)
