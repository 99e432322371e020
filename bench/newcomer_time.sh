#!/usr/bin/env bash
# How long a newcomer waits from `git clone` to the demo's first value, measured on a fresh clone
# with an empty compiler cache, in a private network namespace:
#   - Debian packages: `make deps` run in a minimal Debian 12 that debootstrap makes in a scratch
#     folder (priority required and important; `git` and `make`, which a newcomer installs to
#     clone and to type make, come first and are not counted), with the count of packages it
#     installed and their download size. Without debootstrap or root, apt-get simulates the
#     install on this machine's packages of those priorities instead (count and size, no time);
#   - build: `make run`'s configure and build, from the start of make run until it prints the
#     commands to try: wall time, and the CPU time (user + system) of what make ran until then,
#     with its count of build steps;
#   - first value: from then until the level written with try.txt's mbpoll command reaches the
#     MQTT subscriber of try.txt.
# Quiet figures need a quiet machine: the load averages before and after are printed.
# Nothing is left behind: the clone, the Debian folder, the cache and the demo are removed or
# stopped.
#
#   bench/newcomer_time.sh [SOURCE]     (SOURCE: a repository to clone, by default this one;
#                                        JOBS=N as for make; as root, or with user namespaces)
set -euo pipefail
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f s", b - a }'; }
source_repo=$(cd "${1:-$(dirname "$0")/..}" && pwd)

# packages_in_debian CLONE SCRATCH: times `make deps` of CLONE in a minimal Debian 12 made in
# SCRATCH/debian, with this machine's package sources.
packages_in_debian() {
    local root="$2/debian" before after started ended
    debootstrap bookworm "$root" >"$2/debootstrap.log" 2>&1 || { cat "$2/debootstrap.log"; return 1; }
    cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || true
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mkdir -p "$root/newcomer"
    cp "$1/Makefile" "$1"/packages*.txt "$root/newcomer/"
    chroot "$root" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git make' \
        >"$2/prerequisites.log" 2>&1 || { cat "$2/prerequisites.log"; return 1; }
    chroot "$root" apt-get clean
    before=$(chroot "$root" dpkg-query -W -f='${Package}\n' | wc -l)
    started=$(date +%s.%N)
    chroot "$root" make -s -C /newcomer deps >"$2/deps.log" 2>&1 || { cat "$2/deps.log"; return 1; }
    ended=$(date +%s.%N)
    after=$(chroot "$root" dpkg-query -W -f='${Package}\n' | wc -l)
    echo "packages: make deps in a minimal Debian 12: $(seconds "$started" "$ended")," \
        "$((after - before)) packages, $(du -sm "$root/var/cache/apt/archives" | cut -f1) MB downloaded"
}

# packages_simulated CLONE SCRATCH: what `make deps` (and `make test`) would install on a minimal
# Debian 12 made of this machine's installed packages of priority required and important.
packages_simulated() {
    local apt="$2/apt" base wanted all run_packages test_packages
    mkdir -p "$apt"
    base=$(awk -v RS= '/\nPriority: (required|important)\n/ && /\nStatus: install ok installed\n/ {
        match($0, /Package: [^\n]+/); print substr($0, RSTART + 9, RLENGTH - 9) }' /var/lib/dpkg/status)
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
        --no-enhances $base 2>/dev/null | grep -v -e '^ ' -e '^<' | sort -u >"$apt/closure"
    /usr/bin/python3 - "$apt/closure" >"$apt/status" <<'EOF'
import sys
keep = set(open(sys.argv[1]).read().split())
for record in open("/var/lib/dpkg/status").read().split("\n\n"):
    fields = dict(line.split(": ", 1) for line in record.splitlines() if ": " in line and not line[0].isspace())
    if fields.get("Package") in keep and fields.get("Status") == "install ok installed":
        print(record + "\n")
EOF
    wanted=$(grep -vhE '^\s*(#|$)' "$1/packages.txt")
    all=$(cat "$1/packages.txt" "$1/packages-test.txt" | grep -vE '^\s*(#|$)')
    simulate() {  # simulate PACKAGES [APT-OPTIONS], as the Makefile installs them
        apt-get -s -o Dir::State::status="$apt/status" install ${2:-} $1 2>/dev/null |
            awk '$1=="Inst"{print $2}'
    }
    download_mb() {
        [ -n "$1" ] || { echo 0; return; }
        apt-cache show --no-all-versions $1 2>/dev/null | awk '/^Size:/{s+=$2} END{printf "%.0f", s/1048576}'
    }
    run_packages=$(simulate "$wanted" --no-install-recommends)
    test_packages=$(simulate "$all")
    echo "packages (simulated): a minimal Debian 12 of $(grep -c '^Package:' "$apt/status") packages;" \
        "make deps installs $(wc -w <<<"$run_packages") packages," \
        "$(download_mb "$run_packages") MB to download (make test: $(wc -w <<<"$test_packages")," \
        "$(download_mb "$test_packages") MB)"
}

if [ -z "${KORVANE_BENCH_NAMESPACE:-}" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    start=$(date +%s.%N)
    git clone -q "$source_repo" "$work/clone"
    cloned=$(date +%s.%N)
    echo "clone: $(seconds "$start" "$cloned")"
    if [ "$(id -u)" = 0 ] && command -v debootstrap >/dev/null; then
        packages_in_debian "$work/clone" "$work"
    else
        packages_simulated "$work/clone" "$work"
    fi
    # This machine builds with its own packages: installed here first where they are not.
    (cd "$work/clone" && make -s deps)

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
# What make ran until now (configure, compilers, linker) has ended and been waited for: its CPU
# time is in make's children's times; the demo it runs now is not.
build_cpu=$(awk -v tick="$(getconf CLK_TCK)" '{ printf "%.0f s", ($16 + $17) / tick }' "/proc/$make_pid/stat")
steps=$(grep -o -E '^\[[0-9]+/[0-9]+\]' "$log" | tail -1 | tr -d '[]' | cut -d/ -f2)

# The commands are printed before the service has started its broker: a subscriber that found
# no broker yet is started again, and a value the subscriber was not there for is not seen: new
# values until one arrives.
subscribe=$(command_of mosquitto_sub -v)
write_level=$(command_of mbpoll 42 | sed -e 's/ 42$//')
level=42
until grep -q "^korvane/demo/level " "$subscription"; do
    if [ -z "$subscriber" ] || ! kill -0 "$subscriber" 2>/dev/null; then
        eval "$subscribe" >"$subscription" 2>&1 &
        subscriber=$!
    fi
    eval "$write_level $level" >/dev/null 2>&1 || true
    level=$((level + 1))
    [ "$level" -lt 3042 ] || { echo "no value reached the subscriber"; cat "$log"; exit 1; }
    sleep 0.2
done
valued=$(date +%s.%N)
echo "build: make run until it printed the commands to try: $(seconds "$start" "$built")" \
    "(${steps:-?} build steps, empty compiler cache), CPU $build_cpu"
echo "first value: $(seconds "$built" "$valued") after that; make run to first value $(seconds "$start" "$valued")"
