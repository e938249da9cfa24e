#!/bin/sh
# A first look at Qvex3 without an FTP server of your own: starts Debian's pyftpdlib on
# 127.0.0.1 over a small sample tree, then lets Qvex3 download a file, list a folder to a
# file and upload a file. Everything stays in one temporary folder, which is printed.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQVEX_BUILD_TESTS=OFF -DQVEX_BUILD_BENCH=OFF >/dev/null
ninja -C build/release -j "$(nproc)" Qvex3 >/dev/null
qvex="$(pwd)/build/release/ui/Qvex3"

demo="$(mktemp -d /tmp/qvex-demo.XXXXXX)"
mkdir -p "$demo/server/docs/guides" "$demo/home" "$demo/downloads" "$demo/outbox"
printf 'Welcome to the Qvex demo server.\n' > "$demo/server/readme.txt"
printf 'Line one\nLine two\n' > "$demo/server/docs/notes.txt"
printf 'How to fetch a whole folder: Qvex3 -f ftp://host/folder/ -d here\n' \
    > "$demo/server/docs/guides/folders.txt"
printf 'A report written on this machine.\r\n' > "$demo/outbox/report.txt"

# Qvex3 keeps its settings and logs under these folders; the demo keeps them apart.
export HOME="$demo/home" XDG_DATA_HOME="$demo/home/data" XDG_CONFIG_HOME="$demo/home/config"

port=2121
while /usr/bin/python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1',$port))!=0)"; do
    port=$((port + 1))
done
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$demo/server" \
    -u demo -P demo-pass > "$demo/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
i=0
until /usr/bin/python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1',$port)))"; do
    i=$((i + 1)); [ "$i" -lt 50 ] || { echo "the demo server did not start"; exit 1; }
    sleep 0.1
done
url="ftp://demo:demo-pass@127.0.0.1:$port"

run() {
    echo "\$ Qvex3 $*"
    status=0
    "$qvex" -z "$@" || status=$?
    echo "  exit status $status"
}
run -f "$url/readme.txt" -d "$demo/downloads"
run -f "$url/docs/" -d "$demo/downloads"
run -f "$url/docs;type=d" -d "$demo/downloads"
run -u "$url/" "$demo/outbox/report.txt"

echo
echo "Downloaded (a file, and the folder docs/ with everything in it):"
find "$demo/downloads" -type f | sed 's/^/  /'
echo "Listing of docs/ written to: $demo/downloads/127.0.0.1.txt"
sed 's/^/  /' "$demo/downloads/127.0.0.1.txt"
echo "Uploaded to the server: $demo/server/report.txt"
echo "Session logs (one per run): $XDG_DATA_HOME/VbKs/Qvex/"
ls "$XDG_DATA_HOME/VbKs/Qvex/" | grep '^20' | sed 's/^/  /'
echo "Remove the demo with: rm -rf $demo"
