# Shared by the peer benchmarks (sourced): where the build is, the small C tools they build for
# themselves (cc, no other dependency), and readings of a process from /proc.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD:-$repo/build}
bin=$build/bin
tools=$build/bench-peers
mkdir -p "$tools"
for tool in cpu_time population proc_stat_floor; do
  if [ ! -x "$tools/$tool" ] || [ "$here/$tool.c" -nt "$tools/$tool" ]; then
    cc -O2 -Wall -o "$tools/$tool" "$here/$tool.c"
  fi
done

processes() { ls /proc | grep -c '^[0-9]'; }

# CPU time of a live process in ms, all its live threads, from the scheduler's nanosecond count
# (/proc/PID/stat's ticks are 10 ms each, too coarse for a process that runs 1 ms a tick).
cpu_ms() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.3f", n / 1e6 }'; }
# Resident memory and proportional set size in kB.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo '?'; }
# Context switches of all threads: voluntary (the process slept and was woken) or not.
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk -v k="$2" '$1 == k {n += $2} END {print n + 0}'; }
# Bytes handed to write() and bytes sent to storage.
wchar() { awk '/^wchar:/ {print $2}' "/proc/$1/io"; }
write_bytes() { awk '/^write_bytes:/ {print $2}' "/proc/$1/io"; }

# "1.23" = a / b with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# A virtual Mac at ROOT (60 %, plugged in, real speed) and cellwarden on it, its log in LOG
# (inside a user namespace unless we are root); both are added to the caller's `pids`, and
# `launcher` is the daemon's start process. Returns once the daemon listens.
start_daemon_on_virtual_mac() {
  local root=$1 log=$2
  mkdir -p "$root"
  "$bin/tarvona-vmac" run --root "$root" --percent 60 --speed 1 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do "$bin/tarvona-vmac" ctl --root "$root" state >/dev/null 2>&1 && break; sleep 0.1; done
  if [ "$(id -u)" -eq 0 ]; then
    TARVONA_VMAC_ROOT=$root "$bin/cellwarden" 2>"$log" &
  else
    TARVONA_VMAC_ROOT=$root unshare --map-root-user "$bin/cellwarden" 2>"$log" &
  fi
  launcher=$!
  pids+=($launcher)
  for _ in $(seq 100); do ls "$root"/var/run/*.helper.sock >/dev/null 2>&1 && break; sleep 0.1; done
}
