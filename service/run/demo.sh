#!/usr/bin/env bash
# What `make run` runs once the programs are built: the demo account service on loopback, then
# korvane_service in the foreground on the demo configuration, signing in through that account
# service. A first run copies the configuration into BUILD_DIR/run; later runs keep whatever the
# user changed there. Ctrl-C stops both.
#
#   service/run/demo.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
root=$build/run
account_port=15080

mkdir -p "$root/config"
[ -e "$root/config/configuration.json" ] || cp "$here/configuration.json" "$root/config/configuration.json"

# The account service's first line says whom to sign in as, once it listens; a port already
# taken ends it, and this script with it, before anything else starts.
exec 3< <(exec /usr/bin/python3 "$here/demo_account_service.py" --port "$account_port" \
    --state "$root/demo-account.json" </dev/null)
account_pid=$!
trap 'kill "$account_pid" 2>/dev/null; wait "$account_pid" 2>/dev/null || true' EXIT
if ! read -r -t 60 account <&3; then
    status=0
    wait "$account_pid" || status=$?
    exit $((status == 0 ? 1 : status))
fi
exec 3<&-

cat "$here/try.txt"
echo "$account"
# The service gets absolute paths: it serves its socket under the state root.
KORVANE_AUTH_BASE_URL=http://127.0.0.1:$account_port \
    "$build/korvane_service" --console --state-root "$root" --form-configs "$build/form_configs"
