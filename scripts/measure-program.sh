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
#             beside curl listing the same server (bench/startup_latency.py);
#   tls:      explicit TLS (AUTH TLS, PROT P) with a local vsftpd and a certificate made here:
#             a 1 GiB download and a 1 GiB upload of Qvex3 beside curl and lftp, and the
#             handshake's cost, a connect-only run (login, listing of an almost empty folder,
#             quit) of Qvex3 beside curl doing the same.
# PARTS chooses among them ("download listing latency" by default; "tls" only when asked).
# The download and tls parts need root (vsftpd and its test account,
# scripts/setup-test-peers.sh). BUILD is a Release build with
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

# One hyperfine run of a 1 GiB download of one.bin from $2 (user:password@host:port): Qvex3
# with URL scheme $3 beside curl (extra options $4) and lftp (settings $5); then the medians.
# Qvex3 ends with status 1 (a download succeeded), which hyperfine would take for a failure.
# Each run writes a new file: replacing the last run's copy would add the system's cost of
# freeing 1 GiB (and of flushing a file truncated to nothing when it is closed).
compare_downloads() {
    hyperfine -i --warmup 1 --runs "${RUNS:-5}" --export-json "$work/$1.json" \
        --prepare "rm -f $work/down/one.bin $work/down/curl.bin $work/down/lftp.bin; sync" \
        "$qvex -z -xi -g -u $3://$2/one.bin -d $work/down" \
        "curl -s $4-o $work/down/curl.bin ftp://$2/one.bin" \
        "lftp -c '${5}set xfer:clobber on; get ftp://$2/one.bin -o $work/down/lftp.bin'"
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
    medians "$work/$1.json" 1073.741824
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
    compare_downloads download "$user:$password@127.0.0.1:$port" ftp "" ""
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

if [[ " $parts " == *" tls "* ]]; then
    # Self-signed for 127.0.0.1: Qvex3 takes it as its whole trust store (SSL_CERT_FILE), so
    # its figures include the full certificate check; curl and lftp are told not to check.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" \
        2>/dev/null
    cat "$work/cert.pem" "$work/key.pem" > "$work/server.pem"
    chmod 644 "$work/server.pem"
    export SSL_CERT_FILE="$work/cert.pem"
    mkdir -p "$work/up" "$work/served/in"
    head -c 1073741824 /dev/urandom > "$work/served/one.bin"
    head -c 1073741824 /dev/urandom > "$work/up/up.bin"
    coproc TLS_SERVER { exec "$build/bench/bench_ftp_server" vsftpd "$work/served" "$work/server.pem"; }
    exec 5>&"${TLS_SERVER[1]}"
    read -r _ port _ user _ password <&"${TLS_SERVER[0]}"
    plain="$user:$password@127.0.0.1:$port"
    lftp_tls="set ssl:verify-certificate no; set ftp:ssl-force yes; set ftp:ssl-protect-data yes"
    echo "vsftpd with TLS on port $port; load: $(cut -d' ' -f1-3 /proc/loadavg)"

    compare_downloads tls-download "$plain" ftpes "--ssl-reqd -k " "$lftp_tls; "
    rm -f "$work/down/"*.bin
    "$qvex" -z -xi -g -u "ftpes://$plain/one.bin" -d "$work/down" || true
    cmp "$work/down/one.bin" "$work/served/one.bin" && echo "Qvex3's copy is identical"
    rm -f "$work/down/one.bin" "$work/served/one.bin"

    # Each run stores a new file; the served folder belongs to the test account, and the
    # prepare step (as root) removes the last run's copies.
    hyperfine -i --warmup 1 --runs "${RUNS:-5}" --export-json "$work/tls-upload.json" \
        --prepare "rm -f $work/served/in/*; sync" \
        "$qvex -z -xi -p -d $work/up -u ftpes://$plain/in/ up.bin" \
        "curl -s --ssl-reqd -k -T $work/up/up.bin ftp://$plain/in/curl.bin" \
        "lftp -c '$lftp_tls; open ftp://$plain; put $work/up/up.bin -o in/lftp.bin'"
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
    medians "$work/tls-upload.json" 1073.741824
    rm -f "$work/served/in/"*
    "$qvex" -z -xi -p -d "$work/up" -u "ftpes://$plain/in/" up.bin || true
    cmp "$work/served/in/up.bin" "$work/up/up.bin" && echo "Qvex3's upload is identical"
    rm -f "$work/served/in/"* "$work/up/up.bin"

    hyperfine -i --warmup 3 --runs "${HANDSHAKE_RUNS:-30}" --export-json "$work/tls-connect.json" \
        "$qvex -z -u ftpes://$plain/in/" \
        "curl -s --ssl-reqd -k -o /dev/null ftp://$plain/in/"
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
    medians "$work/tls-connect.json" 0
    exec 5>&-
fi
