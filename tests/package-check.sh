#!/bin/sh
# The Debian package is one a distribution would take: lintian finds no error and no
# warning but the ones listed below with their reasons, the AppStream metadata and the
# menu entry validate together, every command has its manual page, the icon is there at
# every usual size, and every binary is stripped and hardened.
#
#   package-check.sh PACKAGE.deb PROGRAM [OUTDIR HOST_CHECK]
#
# PROGRAM is the built app: a package older than it is out of date and the check is
# skipped (77), as it is when there is no package yet (make package builds it). With
# OUTDIR the unpacked package is also started on a desktop (e2e/installed-start.sh).
set -eu

DEB="$1"
PROGRAM="$2"
OUT="${3:-}"
HOST_CHECK="${4:-}"
HERE="$(cd "$(dirname "$0")" && pwd)"

# Warnings lintian may give, one a line: the tag, then why it is not a fault here.
# None at present; its infos (an unneeded .comment section, "spelling errors" that are
# bytes of the embedded pictures and fonts) are shown but pass.
ALLOWED_WARNINGS="
"

fail() { echo "FAIL: $*"; exit 1; }

[ -f "$DEB" ] || { echo "skipped: $DEB is not built (make package)"; exit 77; }
if [ "$PROGRAM" -nt "$DEB" ]; then
    echo "skipped: $DEB is older than the program (make package)"
    exit 77
fi
for tool in lintian appstreamcli man readelf identify; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh)"
done

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# lintian: its errors and warnings, infos shown for the record.
lintian --display-info --tag-display-limit 0 "$DEB" >"$WORK/lintian.txt" 2>&1 || true
cat "$WORK/lintian.txt"
grep -q '^E: ' "$WORK/lintian.txt" && fail "lintian reports errors"
for tag in $(sed -n 's/^W: [^ ]* [^ ]*: \([^ ]*\).*/\1/p' "$WORK/lintian.txt" | sort -u); do
    printf '%s\n' "$ALLOWED_WARNINGS" | grep -q "^ *$tag " || fail "lintian warns: $tag"
done

dpkg-deb -x "$DEB" "$WORK/unpacked" || fail "the package does not unpack"
ROOT="$WORK/unpacked/usr"

# AppStream: the metadata with the menu entry and the icons it names, as installed.
ls "$ROOT"/share/metainfo/*.metainfo.xml >/dev/null 2>&1 || fail "no AppStream metadata"
appstreamcli validate-tree --no-net "$WORK/unpacked" || fail "appstreamcli does not accept the package's metadata"

# A manual page for every command, read without a warning.
for cmd in "$ROOT"/bin/*; do
    name="$(basename "$cmd")"
    page="$ROOT/share/man/man1/$name.1.gz"
    [ -f "$page" ] || fail "$name has no manual page"
    warnings="$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >"$WORK/page.txt")"
    [ -z "$warnings" ] || fail "the manual page of $name: $warnings"
    grep -q '^SYNOPSIS' "$WORK/page.txt" || fail "the manual page of $name has no synopsis"
done

# The icon at every size desktops look for, each that size, and the scalable one.
for size in 16 22 24 32 48 64 128 256 512; do
    icon="$ROOT/share/icons/hicolor/${size}x${size}/apps/sonabrix.png"
    [ -f "$icon" ] || fail "no ${size}x${size} icon"
    [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $(identify -format '%wx%h' "$icon")"
done
[ -f "$ROOT/share/icons/hicolor/scalable/apps/sonabrix.svg" ] || fail "no scalable icon"

# Every ELF file: no symbol table, relocations read-only and bound at load, stack
# canaries and checked libc calls.
find "$WORK/unpacked" -type f | while read -r f; do
    readelf -h "$f" >/dev/null 2>&1 || continue
    name="${f#"$WORK/unpacked"}"
    readelf -S "$f" | grep -q '\.symtab' && fail "$name is not stripped"
    readelf -l "$f" | grep -q 'GNU_RELRO' || fail "$name has no read-only relocations"
    readelf -d "$f" | grep -q 'BIND_NOW\|FLAGS.*NOW' || fail "$name is not bound at load"
    readelf --dyn-syms -W "$f" | grep -q '__stack_chk_fail' || fail "$name has no stack protector"
    readelf --dyn-syms -W "$f" | grep -q '__[a-z_]*_chk@' || fail "$name calls no checked libc function"
done

[ -f "$ROOT/share/doc/sonabrix/copyright" ] || fail "no copyright file"
gzip -t "$ROOT/share/doc/sonabrix/changelog.gz" || fail "no change log"
echo "PASS: the package passes lintian and AppStream and carries its manual page, icons and licences"

if [ -n "$OUT" ]; then
    "$HERE/e2e/installed-start.sh" --deb "$DEB" "$OUT" $HOST_CHECK
fi
