#!/bin/sh
# The command-line tools' conventions: --help prints the usage on stdout and exits 0,
# --version prints "<name> <version>" and exits 0, and a wrong command line is told on
# stderr, with the usage, and exit status 2 and nothing on stdout.
#
#   tests/check-tools.sh VERSION TOOL...
set -u
version="$1"
shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0

fail() {
    echo "$name: $*"
    failures=$((failures + 1))
}

for tool in "$@"; do
    name=$(basename "$tool")

    "$tool" --help >"$out/stdout" 2>"$out/stderr"
    status=$?
    [ "$status" -eq 0 ] || fail "--help exits $status"
    grep -q "^usage: $name" "$out/stdout" || fail "--help prints no usage on stdout"
    [ ! -s "$out/stderr" ] || fail "--help writes to stderr"

    "$tool" --version >"$out/stdout" 2>"$out/stderr"
    status=$?
    [ "$status" -eq 0 ] || fail "--version exits $status"
    [ "$(cat "$out/stdout")" = "$name $version" ] || fail "--version prints '$(cat "$out/stdout")'"

    "$tool" --no-such-option >"$out/stdout" 2>"$out/stderr"
    status=$?
    [ "$status" -eq 2 ] || fail "a wrong command line exits $status"
    grep -q "^$name: " "$out/stderr" || fail "a wrong command line is not told on stderr"
    grep -q "^usage: " "$out/stderr" || fail "a wrong command line shows no usage"
    [ ! -s "$out/stdout" ] || fail "a wrong command line writes to stdout"
done

[ "$failures" -eq 0 ] && echo "the tools keep the conventions"
[ "$failures" -eq 0 ]
