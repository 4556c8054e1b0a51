#!/usr/bin/env bash
# ktm27qx against the simulator on a pseudo-terminal, side by side with mbpoll (libmodbus):
#   bench/cli_bench.sh [BUILD_DIR] [RUNS]
# 1. `ktm27qx read temperature` and `mbpoll ... -1` reading the same register of the same
#    simulator, each run RUNS times as a fresh process: transactions per second and the ratio.
# 2. The same register read over and over by one process (ktm27qx watch -i 0).
# 3. A scan of all 247 addresses with three modules on the line, against its line-time bound.
# Prints the figures; needs mbpoll (scripts/install-deps).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-200}
ktm=$build/bin/ktm27qx
sim=$build/bin/ktm27qx-sim
command -v mbpoll >/dev/null || { echo "mbpoll is missing: scripts/install-deps" >&2; exit 1; }
[ -x "$ktm" ] && [ -x "$sim" ] || { echo "build $build first" >&2; exit 1; }

# The simulators read a FIFO this script holds open: when the script ends, however, they see
# the end of their input and exit.
work=$(mktemp -d)
mkfifo "$work/hold"
exec 3<>"$work/hold"
sim_pid=
start_sim() {
  local out=$work/device
  : > "$out"
  "$sim" --exit-on-stdin-eof "$@" > "$out" < "$work/hold" &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
  device=$(head -1 "$out")
}
stop_sim() { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
trap 'stop_sim; rm -rf "$work"' EXIT

now_us() { date +%s%6N; }
# Transactions per second of a command run $runs times.
rate_of() {
  local start end
  start=$(now_us)
  for _ in $(seq "$runs"); do "$@" > /dev/null || { echo "failed: $*" >&2; exit 1; }; done
  end=$(now_us)
  awk -v n="$runs" -v us=$((end - start)) 'BEGIN { printf "%.1f", n * 1e6 / us }'
}

printf 'One `read temperature` a process, %d runs each, simulator turnaround 5 ms:\n' "$runs"
printf '  %-8s %14s %14s %8s %18s\n' baud "ktm27qx tx/s" "mbpoll tx/s" ratio "ktm27qx watch tx/s"
for baud in 9600 115200; do
  start_sim --baud "$baud"
  ours=$(rate_of "$ktm" -p "$device" -b "$baud" read temperature)
  theirs=$(rate_of mbpoll -m rtu -a 1 -b "$baud" -P none -t 4 -r 1 -c 1 -1 -q "$device")
  n=$((runs * 5))
  start=$(now_us)
  "$ktm" -p "$device" -b "$baud" -q --format csv watch temperature -i 0 -n "$n" > /dev/null
  end=$(now_us)
  loop=$(awk -v n="$n" -v us=$((end - start)) 'BEGIN { printf "%.1f", n * 1e6 / us }')
  stop_sim
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
  printf '  %-8s %14s %14s %7sx %18s\n' "$baud" "$ours" "$theirs" "$ratio" "$loop"
done

echo
echo "Scan of addresses 1-247, modules at 3, 100 and 247, simulator turnaround 5 ms:"
printf '  %-16s %10s %10s %8s %12s %8s\n' "baud +allowance" "scan s" "bound s" ratio "line time s" ratio
for run in 9600:50 115200:50 115200:10; do
  baud=${run%:*}
  allowance=${run#*:}
  start_sim --baud "$baud" --modules 3,100,247
  start=$(now_us)
  found=$("$ktm" -p "$device" -b "$baud" -q --format csv scan --rates "$baud" \
    --turnaround "$allowance" | tail -n +2 | wc -l)
  end=$(now_us)
  stop_sim
  [ "$found" -eq 3 ] || { echo "the scan found $found modules, not 3" >&2; exit 1; }
  # 10 bits a character (8N1). A silent address costs the attempt's time-out: request and
  # reply on the line plus the 50 ms turnaround allowance. A module found costs four
  # exchanges at line time (the probe, parity, stop bits, random ID).
  awk -v baud="$baud" -v ms="$allowance" -v us=$((end - start)) 'BEGIN {
    exchange = (8 + 7) * 10 / baud
    bound = 244 * (exchange + ms / 1000) + 3 * 4 * exchange
    line = 247 * exchange + 3 * 3 * exchange
    printf "  %-16s %10.2f %10.2f %7.2fx %12.2f %7.2fx\n", baud " +" ms " ms", us / 1e6, bound,
      us / 1e6 / bound, line, us / 1e6 / line
  }'
done
echo "  bound: every silent address waits its time-out (line time of both frames + allowance);"
echo "  line time: both frames of every attempt on the line and nothing else."
