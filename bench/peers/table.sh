#!/usr/bin/env bash
# The whole comparison, one row after another: apps --once at 2,000 processes, the daemon idle,
# tarvona's start-up, the recorder at this machine's process count and at 2,000, the views. Each
# row is also a command of its own (see README.md, Benchmarks). Takes about half an hour.
#   bench/peers/table.sh                (BUILD=other-build-dir)
set -euo pipefail
here=$(dirname "$0")
echo "== tarvona apps --once at 2,000 processes";   "$here/apps_once.sh"
echo "== cellwarden idle";                            "$here/daemon_idle.sh"
echo "== tarvona start-up";                           "$here/startup.sh"
echo "== tarvona record, this machine's processes";   "$here/recorder.sh"
echo "== tarvona record, 2,000 processes";            PROCESSES=2000 "$here/recorder.sh"
echo "== views over a year of history";               "$here/views.sh"
