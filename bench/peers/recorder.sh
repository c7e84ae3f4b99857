#!/usr/bin/env bash
# `tarvona record` beside sysstat's `sadc 10`, side by side over the same DURATION seconds of real
# time (default 300) after WARMUP (default 30): CPU an hour (the scheduler's nanosecond count,
# so a 5-minute run is enough), resident memory and PSS at the end,
# wake-ups a minute (voluntary context switches of all threads), bytes handed to write() and
# bytes sent to storage an hour. Both read this machine's /proc: the recorder through a Linux
# test tree whose proc and cgroup folders are this machine's, with a battery of its own, its
# history in a temporary home. With PROCESSES=N (e.g. 2000) the machine's process count is
# raised to N for the run (20 of the added processes busy at about 1 % of a core each).
#   bench/peers/recorder.sh             (BUILD=other-build-dir, DURATION=300, WARMUP=30, PROCESSES)
source "$(dirname "$0")/common.sh"
duration=${DURATION:-300}
warmup=${WARMUP:-30}
work=$(mktemp -d /tmp/tarvona-peers.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The machine the recorder sees: this one's processes and cgroups, a battery on battery power.
tree=$work/root
mkdir -p "$tree/sys/fs" "$tree/sys/class/power_supply/BAT0" "$tree/sys/class/power_supply/AC" "$work/home"
ln -s /proc "$tree/proc"
[ -d /sys/fs/cgroup ] && ln -s /sys/fs/cgroup "$tree/sys/fs/cgroup"
bat=$tree/sys/class/power_supply/BAT0
for kv in type=Battery present=1 status=Discharging capacity=62 energy_full_design=57000000 energy_full=52000000 \
  energy_now=32240000 power_now=7400000 voltage_now=11900000 cycle_count=214 technology=Li-ion; do
  echo "${kv#*=}" >"$bat/${kv%%=*}"
done
echo Mains >"$tree/sys/class/power_supply/AC/type"
echo 0 >"$tree/sys/class/power_supply/AC/online"

run() {
  set -euo pipefail
  local sa=$work/sa.data rec sadc
  HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config XDG_STATE_HOME=$work/home/state \
    TARVONA_LINUX_ROOT=$tree DBUS_SESSION_BUS_ADDRESS=unix:path=$work/none DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/none \
    "$bin/tarvona" record --quiet 2>"$work/record.log" &
  rec=$!
  /usr/lib/sysstat/sadc 10 "$sa" 2>"$work/sadc.log" &
  sadc=$!
  sleep "$warmup"
  local -A c0 v0 w0 b0
  for p in $rec $sadc; do
    [ -d "/proc/$p" ] || { echo "process $p ended early: $(cat "$work"/*.log)"; kill $rec $sadc 2>/dev/null; return 1; }
    c0[$p]=$(cpu_ms "$p"); v0[$p]=$(switches "$p" voluntary_ctxt_switches:); w0[$p]=$(wchar "$p"); b0[$p]=$(write_bytes "$p")
  done
  sleep "$duration"
  echo "over ${duration} s after ${warmup} s, $(processes) processes (per hour or minute; memory at the end)"
  printf '  %-16s %12s %12s %8s %8s %14s %16s\n' program CPU-ms/h wake-ups/min RSS-kB PSS-kB write-B/h storage-B/h
  for p in $rec $sadc; do
    local name=tarvona-record; [ "$p" = "$sadc" ] && name="sadc 10"
    printf '  %-16s %12s %12s %8s %8s %14s %16s\n' "$name" \
      "$(awk -v a="${c0[$p]}" -v b="$(cpu_ms "$p")" -v s="$duration" 'BEGIN{printf "%.0f", (b-a)*3600/s}')" \
      "$(awk -v a="${v0[$p]}" -v b="$(switches "$p" voluntary_ctxt_switches:)" -v s="$duration" 'BEGIN{printf "%.1f", (b-a)*60/s}')" \
      "$(rss_kb "$p")" "$(pss_kb "$p")" \
      "$(awk -v a="${w0[$p]}" -v b="$(wchar "$p")" -v s="$duration" 'BEGIN{printf "%.0f", (b-a)*3600/s}')" \
      "$(awk -v a="${b0[$p]}" -v b="$(write_bytes "$p")" -v s="$duration" 'BEGIN{printf "%.0f", (b-a)*3600/s}')"
  done
  kill $rec $sadc 2>/dev/null
  wait 2>/dev/null || true
  if [ -s "$work/record.log" ]; then sed 's/^/  said: /' "$work/record.log" | head -n 5; fi
}
export -f run cpu_ms rss_kb pss_kb switches wchar write_bytes processes
export work tree bin duration warmup

if [ ! -x /usr/lib/sysstat/sadc ]; then echo "sadc: not installed (package sysstat)"; fi
if [ -n "${PROCESSES:-}" ]; then
  add=$(( PROCESSES - $(processes) - 5 ))
  [ "$add" -gt 20 ] || add=20
  "$tools/population" $(( add - 20 )) 20 bash -c run
else
  run
fi
