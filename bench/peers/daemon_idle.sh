#!/usr/bin/env bash
# cellwarden idle beside upowerd and power-profiles-daemon, measured side by side over the same
# IDLE seconds (default 120) after WARMUP seconds (default 20): wake-ups a minute (voluntary
# context switches of all threads: each is a sleep that ended in a wake-up), preemptions a
# minute, resident memory and PSS at the end. cellwarden runs on a virtual Mac at real speed,
# plugged in at 60 %, far from every threshold; the peers on a private system bus of their own
# (dbus-daemon with a policy that lets them own their names). A peer that is not installed or
# does not start is reported as such.
#   bench/peers/daemon_idle.sh          (BUILD=other-build-dir, IDLE=120, WARMUP=20)
source "$(dirname "$0")/common.sh"
idle=${IDLE:-120}
warmup=${WARMUP:-20}
work=$(mktemp -d /tmp/tarvona-peers.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# Our daemon on a virtual Mac.
root=$work/mac
mkdir -p "$root"
"$bin/tarvona-vmac" run --root "$root" --percent 60 --speed 1 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do "$bin/tarvona-vmac" ctl --root "$root" state >/dev/null 2>&1 && break; sleep 0.1; done
if [ "$(id -u)" -eq 0 ]; then
  TARVONA_VMAC_ROOT=$root "$bin/cellwarden" 2>"$work/cellwarden.log" &
else
  TARVONA_VMAC_ROOT=$root unshare --map-root-user "$bin/cellwarden" 2>"$work/cellwarden.log" &
fi
launcher=$!
pids+=($launcher)
for _ in $(seq 100); do ls "$root"/var/run/*.helper.sock >/dev/null 2>&1 && break; sleep 0.1; done
ours=$(pgrep -P "$launcher" cellwarden || echo "$launcher") # the daemon itself, also inside unshare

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
all=(cellwarden)
declare -A pid_of=([cellwarden]=$ours)
for name in upowerd power-profiles-daemon; do
  if [ -n "${peer[$name]:-}" ] && [ -d "/proc/${peer[$name]}" ]; then all+=("$name"); pid_of[$name]=${peer[$name]}; fi
done
for name in "${all[@]}"; do
  v0[$name]=$(switches "${pid_of[$name]}" voluntary_ctxt_switches:)
  n0[$name]=$(switches "${pid_of[$name]}" nonvoluntary_ctxt_switches:)
done
sleep "$idle"
echo "idle over ${idle} s after ${warmup} s (per minute; memory at the end)"
printf '  %-22s %12s %12s %10s %10s\n' program wake-ups/min preempted/min RSS-kB PSS-kB
for name in "${all[@]}"; do
  p=${pid_of[$name]}
  if [ ! -d "/proc/$p" ]; then printf '  %-22s stopped during the run\n' "$name"; continue; fi
  v=$(( $(switches "$p" voluntary_ctxt_switches:) - v0[$name] ))
  n=$(( $(switches "$p" nonvoluntary_ctxt_switches:) - n0[$name] ))
  printf '  %-22s %12s %12s %10s %10s\n' "$name" "$(awk -v v="$v" -v s="$idle" 'BEGIN{printf "%.1f", v*60/s}')" \
    "$(awk -v v="$n" -v s="$idle" 'BEGIN{printf "%.1f", v*60/s}')" "$(rss_kb "$p")" "$(pss_kb "$p")"
done
for name in upowerd power-profiles-daemon; do
  case " ${all[*]} " in *" $name "*) ;; *) printf '  %-22s not installed or did not start\n' "$name" ;; esac
done
