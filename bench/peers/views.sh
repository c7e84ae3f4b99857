#!/usr/bin/env bash
# Every view over a year of history, in-process (bench_views: open the history, gather, build the
# page; the HTML report over 365 days included). Goal: each under 100 ms. The year of history is
# written once at the start (a few minutes); TARVONA_BENCH_HISTORY_DAYS=N makes a smaller one.
#   bench/peers/views.sh                (BUILD=other-build-dir)
source "$(dirname "$0")/common.sh"
"$bin/bench_views" --benchmark_min_time=1 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>&1 |
  awk '/fixture/ { print "  " $0 } /_median/ { sub(/_median/, "", $1); printf "  %-22s %10s %s wall  %10s %s CPU\n", $1, $2, $3, $4, $5 }'
