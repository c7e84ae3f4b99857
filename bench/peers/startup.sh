#!/usr/bin/env bash
# `tarvona` start-up: CPU per run (median of RUNS, default 40) of `tarvona --version` and of
# `tarvona status` answered by a cellwarden on a virtual Mac, beside /bin/true (the cost of a
# process at all), with the number of shared objects each one maps before main(). OTHER=path
# measures a second tarvona binary (another build) in the same run, turn about with this one,
# so that before and after share the machine's load.
#   bench/peers/startup.sh              (BUILD=other-build-dir, RUNS=40, OTHER=/path/to/tarvona)
source "$(dirname "$0")/common.sh"
runs=${RUNS:-40}
work=$(mktemp -d /tmp/tarvona-peers.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

root=$work/mac
start_daemon_on_virtual_mac "$root" "$work/cellwarden.log"
export TARVONA_VMAC_ROOT=$root

programs=("$bin/tarvona")
if [ -n "${OTHER:-}" ]; then
  # A copy signed with this build's key, as ours is, so the daemon answers it too.
  cp "$OTHER" "$work/tarvona-other"
  setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  "$bin/tarvona-codesign" sign --secret-key "$(setting TARVONA_SECRET_KEY_FILE)" \
    --identifier "$(setting TARVONA_BUNDLE_PREFIX).cli" --team "$(setting TARVONA_TEAM_ID)" "$work/tarvona-other" >/dev/null
  programs+=("$work/tarvona-other")
fi
objects() { LD_TRACE_LOADED_OBJECTS=1 "$1" 2>/dev/null | grep -c '=>\|ld-linux'; }
cpu() { local r; r=$("$tools/cpu_time" "$runs" "$@") || { echo failed; return; }; r=${r#cpu_ms=}; echo "${r%% *}"; }

echo "median CPU of $runs runs, ms (shared objects mapped before main)"
echo "  /bin/true                          $(cpu /bin/true)"
# Turn about, so a change in the machine's load falls on every program alike.
declare -A version status
for round in 1 2; do
  for p in "${programs[@]}"; do
    version[$p]+="$(cpu "$p" --version) "
    status[$p]+="$(cpu "$p" status) "
  done
done
for p in "${programs[@]}"; do
  name=tarvona; [ "$p" = "$bin/tarvona" ] || name="tarvona (OTHER)"
  printf '  %-34s --version %s / status %s  (%s objects)\n' "$name" "${version[$p]% }" "${status[$p]% }" "$(objects "$p")"
done
