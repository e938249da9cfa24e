#!/bin/bash
# Whole-process figures of Qvex3 beside curl, against the same local vsftpd in one run:
#   - Qvex3 -z -g of a 1 GiB file against curl fetching it (hyperfine, medians);
#   - peak resident memory of Qvex3 downloading 1 GiB and 4 GiB (/usr/bin/time);
#   - start-up to first byte on the control connection, and a whole connect-only run,
#     beside curl listing the same server (bench/startup_latency.py).
# Needs root (vsftpd and its test account, scripts/setup-test-peers.sh). BUILD is a Release
# build with benchmarks, build/bench by default.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD:-build/bench}"
if [ ! -x "$build/ui/Qvex3" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVEX_BUILD_TESTS=OFF >/dev/null
    ninja -C "$build" -j "$(nproc)" Qvex3 bench_ftp_server >/dev/null
fi
qvex="$(pwd)/$build/ui/Qvex3"

work="$(mktemp -d /tmp/qvex-measure.XXXXXX)"
chmod 755 "$work"
trap 'exec 3>&- || true; rm -rf "$work"' EXIT
mkdir -p "$work/served" "$work/home" "$work/down"
chmod 755 "$work/served"
head -c 1073741824 /dev/urandom > "$work/served/one.bin"
if [ "${QVEX_MEASURE_4G:-1}" = 1 ]; then
    fallocate -l 4294967296 "$work/served/four.bin"
fi
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"

coproc SERVER { exec "$build/bench/bench_ftp_server" vsftpd "$work/served"; }
exec 3>&"${SERVER[1]}"
read -r _ port _ user _ password <&"${SERVER[0]}"
url="ftp://$user:$password@127.0.0.1:$port"
echo "vsftpd on port $port"

# Qvex3 ends with status 1 (a download succeeded), which hyperfine would take for a failure.
hyperfine -i --warmup 1 --runs "${RUNS:-5}" \
    "$qvex -z -xi -g -u $url/one.bin -d $work/down" \
    "curl -s -o $work/down/curl.bin $url/one.bin"
cmp "$work/down/one.bin" "$work/served/one.bin" && echo "Qvex3's copy is identical"

for name in one four; do
    [ -f "$work/served/$name.bin" ] || continue
    rm -f "$work/down/$name.bin"
    /usr/bin/time -f "peak resident memory, $name.bin: %M KiB" \
        "$qvex" -z -xi -g -u "$url/$name.bin" -d "$work/down" || true
    rm -f "$work/down/$name.bin"
done

/usr/bin/python3 bench/startup_latency.py "$qvex" "${LATENCY_RUNS:-30}"
