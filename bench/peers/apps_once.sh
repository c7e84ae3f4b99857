#!/usr/bin/env bash
# `tarvona apps --once` beside `ps -eo pid,comm,utime,stime` and the C floor (every
# /proc/<pid>/stat read once), in CPU per run, on this machine with its process count raised to
# PROCESSES (default 2000; 20 of the added processes busy at about 1 % of a core each). Then one
# in-process sample beside the in-process floor (bench_process_sampler). Goals: apps --once at
# most 0.5x ps; one in-process sample at most 1.2x the floor.
#   bench/peers/apps_once.sh            (BUILD=other-build-dir, RUNS=5, PROCESSES=2000)
source "$(dirname "$0")/common.sh"
want=${PROCESSES:-2000}
runs=${RUNS:-5}
add=$(( want - $(processes) - 5 ))
[ "$add" -gt 20 ] || add=20

measure() {
  local n floor ps ours
  n=$(processes)
  floor=$("$tools/cpu_time" "$runs" "$tools/proc_stat_floor")
  ps=$("$tools/cpu_time" "$runs" ps -eo pid,comm,utime,stime)
  ours=$("$tools/cpu_time" "$runs" "$bin/tarvona" apps --once)
  f=${floor#cpu_ms=}; f=${f%% *}; p=${ps#cpu_ms=}; p=${p%% *}; o=${ours#cpu_ms=}; o=${o%% *}
  echo "processes: $n (median of $runs runs, CPU of the whole process)"
  echo "  C floor (reads every stat once)   $floor"
  echo "  ps -eo pid,comm,utime,stime       $ps"
  echo "  tarvona apps --once               $ours"
  echo "  apps --once / ps = $(ratio "$o" "$p") (goal 0.5), / floor = $(ratio "$o" "$f")"
  "$bin/bench_process_sampler" --benchmark_filter='BM_(StatFloor|Sampler|FirstSample)ThisMachine' \
    --benchmark_min_time=0.5 2>/dev/null | grep -E '^BM_' | sed 's/^/  /'
}
export -f measure ratio processes
export tools bin runs
"$tools/population" $(( add - 20 )) 20 bash -c measure
