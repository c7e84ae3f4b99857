#!/usr/bin/env bash
# cellwarden idle beside upowerd and power-profiles-daemon, measured side by side over the same
# IDLE seconds (default 180) after WARMUP seconds (default 20): wake-ups a minute (voluntary
# context switches of all threads: each is a sleep that ended in a wake-up), preemptions a
# minute, resident memory and PSS at the end. cellwarden runs twice, far from every threshold:
# on a virtual Mac at real speed, plugged in at 60 %, and on a Linux sysfs test tree (plugged
# in at 60 %, kernel thresholds and charge_behaviour; no system bus, so no logind either). The
# peers run on a private system bus of their own (dbus-daemon with a policy that lets them own
# their names). A peer that is not installed or does not start is reported as such.
#
# Where perf can count tracepoints, a second table gives each cellwarden's cost per wake-up of
# its run loop (idle, every wake-up is an evaluation): context switches, socket calls (connect,
# send, receive) and files opened. perf counts in the kernel, without stopping the daemon, so
# it adds no context switch of its own.
#   bench/peers/daemon_idle.sh          (BUILD=other-build-dir, IDLE=180, WARMUP=20)
source "$(dirname "$0")/common.sh"
idle=${IDLE:-180}
warmup=${WARMUP:-20}
work=$(mktemp -d /tmp/tarvona-peers.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# Our daemon on a virtual Mac.
root=$work/mac
start_daemon_on_virtual_mac "$root" "$work/cellwarden.log"
ours=$(pgrep -P "$launcher" cellwarden || echo "$launcher") # the daemon itself, also inside unshare

# Our daemon on a Linux test tree: a notebook on its charger at 60 %.
tree=$work/linux
bat=$tree/sys/class/power_supply/BAT0
mkdir -p "$bat" "$tree/sys/class/power_supply/AC"
for kv in type=Battery present=1 "status=Not charging" capacity=60 energy_full_design=57000000 energy_full=52000000 \
  energy_now=31200000 power_now=0 voltage_now=11900000 voltage_min_design=11520000 cycle_count=214 \
  charge_control_start_threshold=0 charge_control_end_threshold=100 "charge_behaviour=[auto] inhibit-charge force-discharge"; do
  echo "${kv#*=}" >"$bat/${kv%%=*}"
done
echo Mains >"$tree/sys/class/power_supply/AC/type"
echo 1 >"$tree/sys/class/power_supply/AC/online"
linux_env=(env -u TARVONA_VMAC_ROOT TARVONA_LINUX_ROOT="$tree" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/none"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/none")
if [ "$(id -u)" -eq 0 ]; then
  "${linux_env[@]}" "$bin/cellwarden" 2>"$work/cellwarden-linux.log" &
else
  "${linux_env[@]}" unshare --map-root-user "$bin/cellwarden" 2>"$work/cellwarden-linux.log" &
fi
launcher=$!
pids+=($launcher)
for _ in $(seq 100); do grep -q ' starting$' "$work/cellwarden-linux.log" 2>/dev/null && break; sleep 0.1; done
ours_linux=$(pgrep -P "$launcher" cellwarden || echo "$launcher")

# The peers on a private system bus.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$work/bus.socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy></busconfig>
CONF
declare -A peer
if command -v dbus-daemon >/dev/null; then
  dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 >"$work/bus.address" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/bus.address" ] && break; sleep 0.1; done
  export DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
  for p in /usr/libexec/upowerd /usr/libexec/power-profiles-daemon; do
    name=$(basename "$p")
    if [ -x "$p" ]; then
      "$p" >"$work/$name.log" 2>&1 &
      peer[$name]=$!
      pids+=($!)
    fi
  done
fi

sleep "$warmup"
declare -A v0 n0
all=(cellwarden-vmac cellwarden-linux)
declare -A pid_of=([cellwarden-vmac]=$ours [cellwarden-linux]=$ours_linux)
for name in upowerd power-profiles-daemon; do
  if [ -n "${peer[$name]:-}" ] && [ -d "/proc/${peer[$name]}" ]; then all+=("$name"); pid_of[$name]=${peer[$name]}; fi
done
for name in "${all[@]}"; do
  v0[$name]=$(switches "${pid_of[$name]}" voluntary_ctxt_switches:)
  n0[$name]=$(switches "${pid_of[$name]}" nonvoluntary_ctxt_switches:)
done
# Per wake-up costs, counted in the kernel while the window runs.
events=context-switches,syscalls:sys_enter_epoll_wait,syscalls:sys_enter_connect,syscalls:sys_enter_sendto
events+=,syscalls:sys_enter_sendmsg,syscalls:sys_enter_recvfrom,syscalls:sys_enter_recvmsg,syscalls:sys_enter_openat
counting=()
if command -v perf >/dev/null && perf stat -e syscalls:sys_enter_openat -- true >/dev/null 2>&1; then
  for name in "${all[@]}"; do
    perf stat -x, -o "$work/$name.perf" -e "$events" -p "${pid_of[$name]}" -- sleep "$idle" 2>/dev/null &
    counting+=($!)
  done
fi
sleep "$idle"
# perf -x, lines: value,unit,event,...; "<not counted>" when the process never ran.
count() { awk -F, -v e="$2" '$3 == e { print ($1 ~ /^[0-9]+$/) ? $1 : 0; f = 1 } END { if (!f) print 0 }' "$1"; }
[ ${#counting[@]} -eq 0 ] || wait "${counting[@]}" 2>/dev/null || true
# Threads that end during the window take their /proc counts with them (glib's pools do), so
# perf's count of all switches, which keeps them, is shown beside.
echo "idle over ${idle} s after ${warmup} s (per minute; memory at the end)"
printf '  %-22s %12s %12s %14s %10s %10s\n' program wake-ups/min preempted/min perf-switch/min RSS-kB PSS-kB
for name in "${all[@]}"; do
  p=${pid_of[$name]}
  if [ ! -d "/proc/$p" ]; then printf '  %-22s stopped during the run\n' "$name"; continue; fi
  v=$(( $(switches "$p" voluntary_ctxt_switches:) - v0[$name] ))
  n=$(( $(switches "$p" nonvoluntary_ctxt_switches:) - n0[$name] ))
  all_switches=-
  [ -s "$work/$name.perf" ] && all_switches=$(awk -v v="$(count "$work/$name.perf" context-switches)" -v s="$idle" 'BEGIN{printf "%.1f", v*60/s}')
  printf '  %-22s %12s %12s %14s %10s %10s\n' "$name" "$(awk -v v="$v" -v s="$idle" 'BEGIN{printf "%.1f", v*60/s}')" \
    "$(awk -v v="$n" -v s="$idle" 'BEGIN{printf "%.1f", v*60/s}')" "$all_switches" "$(rss_kb "$p")" "$(pss_kb "$p")"
done
for name in upowerd power-profiles-daemon; do
  case " ${all[*]} " in *" $name "*) ;; *) printf '  %-22s not installed or did not start\n' "$name" ;; esac
done

if [ ${#counting[@]} -gt 0 ]; then
  echo "cellwarden per wake-up of its run loop over the same ${idle} s (idle: each wake-up is an evaluation)"
  printf '  %-22s %10s %18s %14s %12s\n' program wake-ups switches/wake-up sockets/wake-up opens/wake-up
  for name in cellwarden-vmac cellwarden-linux; do
    f=$work/$name.perf
    [ -s "$f" ] || { printf '  %-22s not counted\n' "$name"; continue; }
    wakes=$(count "$f" syscalls:sys_enter_epoll_wait)
    sockets=0
    for e in connect sendto sendmsg recvfrom recvmsg; do sockets=$((sockets + $(count "$f" "syscalls:sys_enter_$e"))); done
    printf '  %-22s %10s %18s %14s %12s\n' "$name" "$wakes" "$(ratio "$(count "$f" context-switches)" "$wakes")" \
      "$(ratio "$sockets" "$wakes")" "$(ratio "$(count "$f" syscalls:sys_enter_openat)" "$wakes")"
  done
else
  echo "(perf cannot count tracepoints here: no per wake-up figures)"
fi
