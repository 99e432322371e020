#!/bin/sh
# Renders every fixture in every language and checks the HTML with tidy:
# warnings are accepted (e-mail HTML keeps legacy table attributes on
# purpose), errors are not.
# Usage: check_html_tidy.sh <render_report> <fixtures-directory> <work-directory>
set -u
render=$1
fixtures=$2
work=$3
if ! command -v tidy >/dev/null 2>&1; then
    echo "tidy is not installed" >&2
    exit 77
fi
status=0
for fixture in "$fixtures"/*.json; do
    for language in English Portuguese Spanish; do
        out="$work/$(basename "$fixture" .json)-$language"
        if ! "$render" --language "$language" "$fixture" "$out"; then
            echo "rendering $fixture failed" >&2
            status=1
            continue
        fi
        tidy -q -e "$out/report.html" >"$out/tidy.log" 2>&1
        if [ $? -ge 2 ]; then
            echo "tidy found errors in $out/report.html:" >&2
            grep -v Warning "$out/tidy.log" >&2
            status=1
        fi
    done
done
exit $status
