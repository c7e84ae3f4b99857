#!/usr/bin/env bash
# Whole-process footprint of `tarvona record`: resident memory and CPU time over one hour of the
# machine's time (a virtual Mac at 120x speed, so the hour takes 30 seconds; the recorder's clock
# follows the machine's speed: 360 readings, 60 flushes, snapshots and icons), without a daemon.
#   bench/record_footprint.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build}/bin
root=$(mktemp -d /tmp/tarvona-bench.XXXXXX)
export TARVONA_VMAC_ROOT=$root
"$bin/tarvona-vmac" run --root "$root" --percent 80 --unplugged --speed 120 2>/dev/null &
vmac=$!
recorder=""
trap 'kill $recorder $vmac 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT
for _ in $(seq 100); do "$bin/tarvona-vmac" ctl --root "$root" state >/dev/null 2>&1 && break; sleep 0.1; done
# A sped-up recording needs an end (it ends at the present); two hours outlast the measurement.
"$bin/tarvona" record --for 2h --quiet 2>"$root/log" &
recorder=$!
start=$(date +%s.%N)
sleep 30
ticks=$(getconf CLK_TCK)
read -r utime stime < <(awk '{print $14, $15}' "/proc/$recorder/stat")
rss=$(awk '/VmRSS/ {print $2, $3}' "/proc/$recorder/status")
hwm=$(awk '/VmHWM/ {print $2, $3}' "/proc/$recorder/status")
cpu_ms=$(( (utime + stime) * 1000 / ticks ))
wall=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
minutes=$(sqlite3 "$root/Users/user/Library/Application Support/Tarvona/history.sqlite" 'SELECT count(*) FROM samples' 2>/dev/null || echo '?')
echo "after 1 virtual hour ($minutes minutes written): RSS $rss (peak $hwm), CPU $cpu_ms ms ($(awk -v c="$cpu_ms" -v w="$wall" 'BEGIN { printf "%.1f", c / 10 / w }')% of one core)"
