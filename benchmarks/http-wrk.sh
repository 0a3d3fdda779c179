#!/usr/bin/env bash
# Measures the HTTP service with wrk on loopback: a 64 KB static file and a small
# API route, one service thread. Run by hand after a build:
#   benchmarks/http-wrk.sh [build-folder] [seconds] [connections]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
connections=${3:-64}
server="$build/benchmarks/HttpBenchServer"
[ -x "$server" ] || { echo "build $server first" >&2; exit 1; }

out=$(mktemp)
"$server" 0 >"$out" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 50); do
  grep -q '^port ' "$out" && break
  sleep 0.1
done
port=$(awk '/^port /{print $2}' "$out")
[ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }

for path in /api/bench/ping /file64k.bin; do
  echo "== http://127.0.0.1:$port$path ($connections connections, ${seconds}s)"
  wrk -t2 -c"$connections" -d"${seconds}s" --latency "http://127.0.0.1:$port$path"
done
