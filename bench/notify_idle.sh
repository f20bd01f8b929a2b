#!/usr/bin/env bash
# Idle cost of zv-notify: resident memory and wake-ups per thread over a quiet window, with the
# service running against a real zv-desktop --daemon (temporary home, free loopback ports) and the
# HTTP intake on, and where the resident pages lie (ZV_SMAPS_TOP mappings, default 25).
# Usage: bench/notify_idle.sh [build dir] [window seconds]
set -euo pipefail
build=${1:-build}
window=${2:-60}
root=$(mktemp -d)
trap 'kill $notify_pid $desktop_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$root"' EXIT
export HOME=$root XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data XDG_CACHE_HOME=$root/cache
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
intake=$(free_port)
"$build/bin/zv-desktop" --daemon --port "$port" >"$root/desktop.log" 2>&1 &
desktop_pid=$!
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/api/0/info" >/dev/null && break; sleep 0.2; done
mkdir -p "$root/n"
printf 'http_port = %s\n' "${ZV_INTAKE_PORT:-$intake}" >"$root/n/config.toml"
"$build/bin/zv-notify" --port "$port" --output-only -c "$root/n/config.toml" >"$root/notify.out" 2>"$root/notify.err" &
notify_pid=$!
sleep 10  # start-up: initial check-ins, the delayed score, the first alert pass

switches() {  # thread name and voluntary+involuntary context switches of every thread
  for t in /proc/$notify_pid/task/*; do
    printf '%s %s\n' "$(basename "$t")" \
      "$(awk '/ctxt_switches/ {s += $2} END {print s}' "$t/status")"
  done | sort
}
before=$(switches)
sleep "$window"
after=$(switches)
rss=$(awk '/VmRSS/ {print $2}' /proc/$notify_pid/status)
hwm=$(awk '/VmHWM/ {print $2}' /proc/$notify_pid/status)
echo "threads: $(ls /proc/$notify_pid/task | wc -l)"
echo "resident: ${rss} kB (peak ${hwm} kB)"
# Most resident pages are shared libraries' code and data, shared with every process using them.
awk '/^(Pss|Private_Clean|Private_Dirty|Anonymous):/ {printf "  %s %s kB\n", $1, $2}' \
  /proc/$notify_pid/smaps_rollup
echo "largest resident mappings (kB):"
awk '/^[0-9a-f]+-[0-9a-f]+ / {name = ($6 == "") ? "[anonymous]" : $6}
     /^Rss:/ {rss[name] += $2}
     END {for (n in rss) if (rss[n] > 0) printf "%8d %s\n", rss[n], n}' \
  /proc/$notify_pid/smaps | sort -rn | head -"${ZV_SMAPS_TOP:-25}"
echo "wake-ups per thread over ${window} s:"
join <(echo "$before") <(echo "$after") | awk -v w="$window" \
  '{d = $3 - $2; total += d; printf "  thread %s: %d (%.2f/s)\n", $1, d, d / w} END {printf "  all: %d (%.2f/s)\n", total, total / w}'
