#!/bin/bash
# Whole-process figures of Qvex3 beside its peers, each comparison in one hyperfine run
# (medians; the machine's load is printed before and after, as it moves every figure):
#   download: Qvex3 -z -g of a 1 GiB file from a local vsftpd into a new file, beside curl
#             and lftp fetching it, then peak resident memory of Qvex3 downloading 1 GiB
#             and 4 GiB;
#   listing:  Qvex3 -z -f of a folder of LISTING_LINES entries (2,000,000 by default, from
#             bench/listing_peer.py) written to a file, beside curl fetching the raw listing;
#             peak resident memory of both, and Qvex3's bytes per cached entry beyond the
#             names (peak of the big listing less the peak of a one-entry listing);
#   latency:  start-up to first byte on the control connection, and a whole connect-only run,
#             beside curl listing the same server (bench/startup_latency.py).
# PARTS chooses among them ("download listing latency" by default). The download needs root
# (vsftpd and its test account, scripts/setup-test-peers.sh). BUILD is a Release build with
# benchmarks, build/bench by default.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD:-build/bench}"
parts="${PARTS:-download listing latency}"
if [ ! -x "$build/ui/Qvex3" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVEX_BUILD_TESTS=OFF >/dev/null
    ninja -C "$build" -j "$(nproc)" Qvex3 bench_ftp_server >/dev/null
fi
qvex="$(pwd)/$build/ui/Qvex3"

work="$(mktemp -d /tmp/qvex-measure.XXXXXX)"
chmod 755 "$work"
trap 'exec 3>&- 4>&- || true; rm -rf "$work"' EXIT
mkdir -p "$work/served" "$work/home" "$work/down"
chmod 755 "$work/served"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"

# Medians of a hyperfine JSON export, each with its ratio to the first command's median.
medians() {
    /usr/bin/python3 - "$1" "$2" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
megabytes = float(sys.argv[2])
first = results[0]["median"]
for result in results:
    median = result["median"]
    rate = "  %7.0f MB/s" % (megabytes / median) if megabytes > 0 else ""
    print("median %8.3f s%s  %5.2f x the first  (user %.3f s, system %.3f s)  %s"
          % (median, rate, median / first, result["user"], result["system"],
             result["command"].split(" ")[0]))
EOF
}

peak_kib() {
    /usr/bin/time -f "%M" -o "$work/peak" "$@" >/dev/null 2>&1 || true
    # time adds "Command exited with non-zero status N" before the figure.
    tail -n 1 "$work/peak"
}

if [[ " $parts " == *" download "* ]]; then
    head -c 1073741824 /dev/urandom > "$work/served/one.bin"
    if [ "${QVEX_MEASURE_4G:-1}" = 1 ]; then
        fallocate -l 4294967296 "$work/served/four.bin"
    fi
    coproc SERVER { exec "$build/bench/bench_ftp_server" vsftpd "$work/served"; }
    exec 3>&"${SERVER[1]}"
    read -r _ port _ user _ password <&"${SERVER[0]}"
    url="ftp://$user:$password@127.0.0.1:$port"
    echo "vsftpd on port $port; load: $(cut -d' ' -f1-3 /proc/loadavg)"

    # Qvex3 ends with status 1 (a download succeeded), which hyperfine would take for a failure.
    # Each run writes a new file: replacing the last run's copy would add the system's cost
    # of freeing 1 GiB (and of flushing a file truncated to nothing when it is closed).
    hyperfine -i --warmup 1 --runs "${RUNS:-5}" --export-json "$work/download.json" \
        --prepare "rm -f $work/down/one.bin $work/down/curl.bin $work/down/lftp.bin; sync" \
        "$qvex -z -xi -g -u $url/one.bin -d $work/down" \
        "curl -s -o $work/down/curl.bin $url/one.bin" \
        "lftp -c 'set xfer:clobber on; get $url/one.bin -o $work/down/lftp.bin'"
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
    medians "$work/download.json" 1073.741824
    rm -f "$work/down/curl.bin" "$work/down/lftp.bin"

    for name in one four; do
        [ -f "$work/served/$name.bin" ] || continue
        rm -f "$work/down/$name.bin"
        echo "peak resident memory, $name.bin: $(peak_kib "$qvex" -z -xi -g -u "$url/$name.bin" \
            -d "$work/down") KiB"
        # hyperfine's prepare step removed the timed runs' copy; this run's copy is checked.
        cmp "$work/down/$name.bin" "$work/served/$name.bin" && echo "Qvex3's copy is identical"
        rm -f "$work/down/$name.bin"
    done
    exec 3>&-
    rm -f "$work/served/"*.bin
fi

if [[ " $parts " == *" listing "* ]]; then
    lines="${LISTING_LINES:-2000000}"
    coproc PEER { exec /usr/bin/python3 bench/listing_peer.py "$lines" "$work/listing.txt"; }
    exec 4>&"${PEER[1]}"
    read -r _ port _ names <&"${PEER[0]}"
    url="ftp://user:pass@127.0.0.1:$port"
    echo "listing peer on port $port: $lines entries; load: $(cut -d' ' -f1-3 /proc/loadavg)"
    hyperfine -i --warmup 1 --runs "${RUNS:-5}" --export-json "$work/listing.json" \
        "curl -s -o $work/down/raw.txt $url/big/" \
        "$qvex -z -f '$url/big;type=d' -d $work/down/listing"
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
    medians "$work/listing.json" 0
    big=$(peak_kib "$qvex" -z -f "$url/big;type=d" -d "$work/down/listing")
    small=$(peak_kib "$qvex" -z -f "$url/small;type=d" -d "$work/down/small")
    curl_peak=$(peak_kib curl -s -o "$work/down/raw.txt" "$url/big/")
    echo "peak resident memory: Qvex3 $big KiB ($small KiB for one entry), curl $curl_peak KiB"
    /usr/bin/python3 -c "
lines, names, big, small = $lines, $names, $big, $small
per_entry = (big - small) * 1024 / lines
print('Qvex3 per cached entry: %.1f bytes, %.1f of them beyond the names (%.1f bytes a name)'
      % (per_entry, per_entry - names / lines, names / lines))"
    exec 4>&-
fi

if [[ " $parts " == *" latency "* ]]; then
    /usr/bin/python3 bench/startup_latency.py "$qvex" "${LATENCY_RUNS:-30}"
fi
