#!/bin/sh
# Builds the protocol framework's tests with AddressSanitizer (and
# UndefinedBehaviorSanitizer), then with ThreadSanitizer, and runs them.
# Too slow for every CI run; run it before changing the framework's threading.
#
#   protocols/core/tests/run_sanitizers.sh [address|thread]...
set -eu

root=$(cd "$(dirname "$0")/../../.." && pwd)
tests="protocol_data_test protocol_types_test protocol_base_test custom_protocol_thread_test protocol_manager_test kv_harness_test s7_read_plan_test s7_client_driver_test s7_server_driver_test"
filter='ProtocolData|ProtocolTypeName|ReconnectBackoff|BaseFixture|ProtocolBaseThread|PoolFixture|CustomProtocolThread|ManagerFixture|ConfigurationTest|HarnessTest|S7ReadPlan|S7ClientDriver|S7ServerDriver|S7Link'
suppressions="$root/protocols/core/tests/tsan.supp"

for kind in ${*:-address thread}; do
    case "$kind" in
    address) flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" ;;
    thread) flags="-fsanitize=thread -fno-omit-frame-pointer" ;;
    *) echo "unknown sanitizer: $kind" >&2; exit 2 ;;
    esac
    build="$root/build-framework-$kind"
    # Qt is not instrumented: only races seen from our code count, and Qt's
    # own hand-over machinery is suppressed (see tsan.supp). The options apply
    # to the build too, which runs the tests to list them.
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$suppressions"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
    # shellcheck disable=SC2086
    cmake --build "$build" --target $tests
    ctest --test-dir "$build" -R "$filter" --output-on-failure -j 4
done
