#!/usr/bin/env bash
# How much of the long-running processes' memory is ICU's: cellwarden and `tarvona record` on a
# virtual Mac (600x speed, so the SECONDS_RUN (default 10) seconds of running cover 100 virtual minutes),
# each with its resident memory (VmRSS), proportional share (Pss) and the resident part of its
# libicu mappings (none at all when the program does not link ICU).
#   bench/icu_footprint.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build}/bin
run=${SECONDS_RUN:-10}
root=$(mktemp -d /tmp/tarvona-bench.XXXXXX)
export TARVONA_VMAC_ROOT=$root
daemon="" recorder=""
"$bin/tarvona-vmac" run --root "$root" --percent 60 --speed 600 2>/dev/null &
vmac=$!
trap 'kill $daemon $recorder $vmac 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT
for _ in $(seq 100); do "$bin/tarvona-vmac" ctl --root "$root" state >/dev/null 2>&1 && break; sleep 0.1; done
if [ "$(id -u)" -eq 0 ]; then "$bin/cellwarden" 2>"$root/daemon.log" & else unshare --map-root-user "$bin/cellwarden" 2>"$root/daemon.log" & fi
daemon=$!
for _ in $(seq 100); do ls "$root"/var/run/*.helper.sock >/dev/null 2>&1 && break; sleep 0.1; done
# A sped-up recording needs an end (it ends at the present); a day outlasts the measurement.
"$bin/tarvona" record --for 1d --quiet 2>"$root/record.log" &
recorder=$!
sleep "$run"

report() { # name pid
  local name=$1 pid=$2
  awk -v name="$name" '
    /^[0-9a-f]+-[0-9a-f]+ / { lib = ($6 ~ /libicu/) ? $6 : ""; sub(/.*\//, "", lib) }
    /^Rss:/ { if (lib != "") { icuRss += $2; per[lib] += $2 } }
    END {
      printf "%-16s ICU resident %d kB", name, icuRss
      if (icuRss) { printf " ("; sep = ""; for (l in per) { printf "%s%s %d kB", sep, l, per[l]; sep = ", " } printf ")" }
    }' "/proc/$pid/smaps"
  awk '/^Rss:/ {printf ", RSS %d kB", $2} /^Pss:/ {printf ", PSS %d kB\n", $2}' "/proc/$pid/smaps_rollup"
}
dpid=$(pgrep -P "$daemon" cellwarden || echo "$daemon") # the daemon itself, also inside unshare
report cellwarden "$dpid"
report "tarvona record" "$recorder"
echo "libicu mapped by cellwarden: $(grep -c libicu "/proc/$dpid/maps" || true) mappings; by tarvona record: $(grep -c libicu "/proc/$recorder/maps" || true)"
