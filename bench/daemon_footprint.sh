#!/usr/bin/env bash
# Whole-process footprint of cellwarden: resident memory and CPU time after one hour of virtual
# running (a virtual Mac at 600x speed, so one hour takes six seconds; the daemon's clock and
# timers follow the machine's speed), with the battery far from every threshold. Then its idle
# wake-ups in real time: context switches of all its threads over IDLE_SECONDS (default 300) at
# speed 1, far from every threshold, scaled to one hour.
#   bench/daemon_footprint.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build}/bin
root=$(mktemp -d /tmp/tarvona-bench.XXXXXX)
export TARVONA_VMAC_ROOT=$root
"$bin/tarvona-vmac" run --root "$root" --percent 60 --speed 600 2>/dev/null &
vmac=$!
trap 'kill $daemon $vmac 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT
for _ in $(seq 100); do "$bin/tarvona-vmac" ctl --root "$root" state >/dev/null 2>&1 && break; sleep 0.1; done
if [ "$(id -u)" -eq 0 ]; then "$bin/cellwarden" 2>"$root/log" & else unshare --map-root-user "$bin/cellwarden" 2>"$root/log" & fi
daemon=$!
for _ in $(seq 100); do ls "$root"/var/run/*.helper.sock >/dev/null 2>&1 && break; sleep 0.1; done
pid=$(pgrep -P "$daemon" cellwarden || echo "$daemon") # the daemon itself, also inside unshare
sleep 6
ticks=$(getconf CLK_TCK)
read -r utime stime < <(awk '{print $14, $15}' "/proc/$pid/stat")
rss=$(awk '/VmRSS/ {print $2, $3}' "/proc/$pid/status")
hwm=$(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")
echo "after 1 virtual hour: RSS $rss (peak $hwm), CPU $(( (utime + stime) * 1000 / ticks )) ms"

# Idle wake-ups: a fresh machine and daemon at real speed.
kill "$daemon" "$vmac" 2>/dev/null; wait 2>/dev/null || true
rm -rf "$root"; mkdir -p "$root"
"$bin/tarvona-vmac" run --root "$root" --percent 60 --speed 1 2>/dev/null &
vmac=$!
for _ in $(seq 100); do "$bin/tarvona-vmac" ctl --root "$root" state >/dev/null 2>&1 && break; sleep 0.1; done
if [ "$(id -u)" -eq 0 ]; then "$bin/cellwarden" 2>"$root/log" & else unshare --map-root-user "$bin/cellwarden" 2>"$root/log" & fi
daemon=$!
for _ in $(seq 100); do ls "$root"/var/run/*.helper.sock >/dev/null 2>&1 && break; sleep 0.1; done
pid=$(pgrep -P "$daemon" cellwarden || echo "$daemon")
# Voluntary switches are the daemon's own wake-ups; involuntary ones count preemption by other
# load on the machine, so they are reported apart.
switches() { cat /proc/"$pid"/task/*/status | awk -v k="$1" '$1 == k {n += $2} END {print n + 0}'; }
sleep 2 # start-up done
idle=${IDLE_SECONDS:-300}
v0=$(switches voluntary_ctxt_switches:); n0=$(switches nonvoluntary_ctxt_switches:)
sleep "$idle"
v1=$(switches voluntary_ctxt_switches:); n1=$(switches nonvoluntary_ctxt_switches:)
echo "idle at speed 1 over ${idle} s: $(( (v1 - v0) * 3600 / idle )) voluntary context switches per hour ($(( v1 - v0 )) counted), $(( (n1 - n0) * 3600 / idle )) involuntary"
