#!/usr/bin/env bash
# How long a newcomer waits from `git clone` to the demo's first value, measured on a fresh clone
# with an empty compiler cache, in a private network namespace:
#   - Debian packages: what `make deps` installs on a minimal Debian 12 (only the packages of
#     priority required and important), simulated with apt-get, with their download size; and
#     how long `make deps` took here (where they are installed already, it only checks them);
#   - build: `make run`'s configure and build, from the start of make run until it prints the
#     commands to try, with its count of build steps;
#   - first value: from then until the level written with try.txt's mbpoll command reaches the
#     MQTT subscriber of try.txt.
# Nothing is left behind: the clone, the cache and the demo are removed or stopped.
#
#   bench/newcomer_time.sh [SOURCE]     (SOURCE: a repository to clone, by default this one;
#                                        JOBS=N as for make; as root, or with user namespaces)
set -euo pipefail
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f s", b - a }'; }
source_repo=$(cd "${1:-$(dirname "$0")/..}" && pwd)

if [ -z "${KORVANE_BENCH_NAMESPACE:-}" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    start=$(date +%s.%N)
    git clone -q "$source_repo" "$work/clone"
    cloned=$(date +%s.%N)
    (cd "$work/clone" && make -s deps)
    installed=$(date +%s.%N)

    # A minimal Debian 12: the installed packages of priority required and important, with what
    # they depend on, as the only ones installed.
    mkdir -p "$work/apt"
    base=$(awk -v RS= '/\nPriority: (required|important)\n/ && /\nStatus: install ok installed\n/ {
        match($0, /Package: [^\n]+/); print substr($0, RSTART + 9, RLENGTH - 9) }' /var/lib/dpkg/status)
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
        --no-enhances $base 2>/dev/null | grep -v -e '^ ' -e '^<' | sort -u >"$work/apt/closure"
    /usr/bin/python3 - "$work/apt/closure" >"$work/apt/status" <<'EOF'
import sys
keep = set(open(sys.argv[1]).read().split())
for record in open("/var/lib/dpkg/status").read().split("\n\n"):
    fields = dict(line.split(": ", 1) for line in record.splitlines() if ": " in line and not line[0].isspace())
    if fields.get("Package") in keep and fields.get("Status") == "install ok installed":
        print(record + "\n")
EOF
    wanted=$(grep -vhE '^\s*(#|$)' "$work/clone/packages.txt")
    all=$(cat "$work/clone/packages.txt" "$work/clone/packages-test.txt" | grep -vE '^\s*(#|$)')
    simulate() {
        apt-get -s -o Dir::State::status="$work/apt/status" install $1 2>/dev/null | awk '$1=="Inst"{print $2}'
    }
    download_mb() {
        [ -n "$1" ] || { echo 0; return; }
        apt-cache show --no-all-versions $1 2>/dev/null | awk '/^Size:/{s+=$2} END{printf "%.0f", s/1048576}'
    }
    run_packages=$(simulate "$wanted")
    test_packages=$(simulate "$all")
    echo "packages: a minimal Debian 12 of $(grep -c '^Package:' "$work/apt/status") packages;" \
        "make deps installs $(wc -w <<<"$run_packages") packages," \
        "$(download_mb "$run_packages") MB to download (make test: $(wc -w <<<"$test_packages")," \
        "$(download_mb "$test_packages") MB)"
    echo "packages: make deps here (where they are installed): $(seconds "$cloned" "$installed");" \
        "clone $(seconds "$start" "$cloned")"

    map_root=$([ "$(id -u)" = 0 ] || echo --map-root-user)
    unshare --net $map_root env KORVANE_BENCH_NAMESPACE=1 CCACHE_DIR="$work/ccache" "$0" "$work/clone"
    echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
    exit 0
fi

# In the namespace, in the clone, with an empty compiler cache.
ip link set lo up
cd "$1"
mkdir -p "$CCACHE_DIR"
log=$(mktemp)
subscription=$(mktemp)
subscriber=
finish() {
    [ -z "$subscriber" ] || { pkill -P "$subscriber"; kill "$subscriber"; } 2>/dev/null || true
    [ -z "${make_pid:-}" ] || { kill -- "-$make_pid" 2>/dev/null; wait "$make_pid"; } || true
    rm -f "$log" "$subscription"
}
trap finish EXIT
command_of() { grep -E '^  [a-z]' service/run/try.txt | grep -F -e "$1" | grep -F -e "$2" | sed -e 's/[[:space:]]\+#[[:space:]].*$//'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); JOBS=${JOBS:-$(nproc)}"
start=$(date +%s.%N)
setsid make run >"$log" 2>&1 &
make_pid=$!
until grep -q "Try, in another terminal" "$log"; do
    kill -0 "$make_pid" 2>/dev/null || { cat "$log"; exit 1; }
    sleep 0.2
done
built=$(date +%s.%N)
steps=$(grep -o -E '^\[[0-9]+/[0-9]+\]' "$log" | tail -1 | tr -d '[]' | cut -d/ -f2)

eval "$(command_of mosquitto_sub -v)" >"$subscription" 2>&1 &
subscriber=$!
# A value the subscriber was not there for yet is not seen: new values until one arrives.
write_level=$(command_of mbpoll 42 | sed -e 's/ 42$//')
level=42
until grep -q "^korvane/demo/level " "$subscription"; do
    eval "$write_level $level" >/dev/null 2>&1 || true
    level=$((level + 1))
    sleep 0.2
done
valued=$(date +%s.%N)
echo "build: make run until it printed the commands to try: $(seconds "$start" "$built")" \
    "(${steps:-?} build steps, empty compiler cache)"
echo "first value: $(seconds "$built" "$valued") after that; make run to first value $(seconds "$start" "$valued")"
