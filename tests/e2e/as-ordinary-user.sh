#!/bin/bash
# Runs a command as an ordinary desktop account: no capabilities, and no real-time
# scheduling allowed (RLIMIT_RTPRIO 0, as for a user in no real-time group). Root may
# schedule in real time whatever that limit says (CAP_SYS_NICE), so a check run as root
# never meets what such a user meets.
#
#   as-ordinary-user.sh [--home DIR] [--reach PATH]... [--] COMMAND [ARGS...]
#   as-ordinary-user.sh [--reach PATH]... --account
#
# Started by root, the command runs as nobody when nobody can reach COMMAND and every
# PATH (read each file, enter each folder); otherwise (a tree inside a private home
# folder, say) as root, with every capability dropped as well, which is what real-time
# scheduling depends on. SONABRIX_ORDINARY_UID (the uid, 65534 or 0), when set, makes
# that choice instead, so that every process of one check runs as the same account.
# Started by anyone else, the command runs as that user, with the limit lowered to 0.
#
# --home DIR     the command's own home, writable by the account: HOME and the XDG
#                folders point into DIR (created when missing)
# --account      prints the account's uid and, on the standard error, what a process of
#                the account is: user, effective capabilities, real-time limit
#
# The account's processes keep the caller's environment otherwise (DISPLAY, JACK's
# server name). A JACK server keeps its sockets and shared memory per uid: a client
# reaches a server only when both run as the same account.
set -euo pipefail

HOME_DIR=""
REACH=()
ACCOUNT_ONLY=""
while [ $# -gt 0 ]; do
    case "$1" in
        --home) HOME_DIR="$2"; shift 2 ;;
        --reach) REACH+=("$2"); shift 2 ;;
        --account) ACCOUNT_ONLY=yes; shift ;;
        --) shift; break ;;
        -*) echo "as-ordinary-user.sh: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
[ -n "$ACCOUNT_ONLY" ] || [ $# -gt 0 ] || { echo "usage: as-ordinary-user.sh [--home DIR] [--reach PATH]... [--] COMMAND [ARGS...]" >&2; exit 2; }

for tool in setpriv prlimit; do
    command -v "$tool" >/dev/null || { echo "as-ordinary-user.sh: $tool is missing (util-linux)" >&2; exit 2; }
done

IFS=: read -r _ _ NOBODY_UID NOBODY_GID _ < <(getent passwd nobody || echo "nobody:x:65534:65534:")

# Every PATH readable by the account, and every folder in it open to it; BLOCKED names
# the first that is not.
BLOCKED=""
reachable() { # setpriv options...
    local path
    for path in "${REACH[@]}"; do
        BLOCKED="$path"
        # shellcheck disable=SC2016
        setpriv "$@" -- sh -c '
            [ -e "$1" ] || exit 1
            blocked=$(find -L "$1" \( \( -type d \( ! -readable -o ! -executable \) \) -o \( ! -type d ! -readable \) \) -print -quit 2>&1) || exit 1
            [ -z "$blocked" ]' sh "$path" || return 1
    done
    BLOCKED=""
}

WHY=""
if [ "$(id -u)" -ne 0 ]; then
    ACCOUNT_UID=$(id -u)
    ACCOUNT_GID=$(id -g)
    AS_ACCOUNT=(setpriv --inh-caps=-all --)
else
    if [ $# -gt 0 ] && command -v "$1" >/dev/null; then
        REACH+=("$(command -v "$1")")
    fi
    if [ -n "${SONABRIX_ORDINARY_UID:-}" ]; then
        ACCOUNT_UID="$SONABRIX_ORDINARY_UID"
    elif reachable --reuid="$NOBODY_UID" --regid="$NOBODY_GID" --clear-groups; then
        ACCOUNT_UID="$NOBODY_UID"
    else
        ACCOUNT_UID=0
        WHY=", every capability dropped (nobody cannot reach $BLOCKED)"
    fi
    ACCOUNT_GID="$NOBODY_GID"
    [ "$ACCOUNT_UID" -ne 0 ] || ACCOUNT_GID=0
    AS_ACCOUNT=(setpriv --reuid="$ACCOUNT_UID" --regid="$ACCOUNT_GID" --clear-groups
                --inh-caps=-all --bounding-set=-all --)
fi
AS_ACCOUNT+=(prlimit --rtprio=0:0 --)

if [ -n "$ACCOUNT_ONLY" ]; then
    # shellcheck disable=SC2016
    facts="$("${AS_ACCOUNT[@]}" sh -c 'echo "$(awk "/^CapEff/ { print \$2 }" /proc/self/status) $(awk "/^Max realtime priority/ { print \$4 \":\" \$5 }" /proc/self/limits)"')"
    read -r caps limit <<<"$facts"
    echo "ordinary account: $(getent passwd "$ACCOUNT_UID" | cut -d: -f1) (uid $ACCOUNT_UID)$WHY, effective capabilities $caps, real-time priority limit $limit" >&2
    # A check that believes it runs as an ordinary account must really do so.
    if [ "$caps" != 0000000000000000 ] || [ "$limit" != 0:0 ]; then
        echo "as-ordinary-user.sh: the account still has capabilities $caps or a real-time limit $limit" >&2
        exit 2
    fi
    echo "$ACCOUNT_UID"
    exit 0
fi

ENVIRONMENT=(env -u DBUS_SESSION_BUS_ADDRESS -u XDG_SESSION_ID)
if [ -n "$HOME_DIR" ]; then
    folders=("$HOME_DIR" "$HOME_DIR/.config" "$HOME_DIR/.cache" "$HOME_DIR/.local/share" "$HOME_DIR/.local/state" "$HOME_DIR/.runtime")
    mkdir -p "${folders[@]}"
    if [ "$(id -u)" -eq 0 ] && [ "$ACCOUNT_UID" -ne 0 ]; then
        chown "$ACCOUNT_UID:$ACCOUNT_GID" "${folders[@]}" "$HOME_DIR/.local"
    fi
    chmod 700 "$HOME_DIR/.runtime"
    "${AS_ACCOUNT[@]}" test -w "$HOME_DIR" -a -x "$HOME_DIR" \
        || { echo "as-ordinary-user.sh: uid $ACCOUNT_UID cannot write its home $HOME_DIR (is a folder above it closed?)" >&2; exit 2; }
    ENVIRONMENT+=(HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" XDG_CACHE_HOME="$HOME_DIR/.cache"
                  XDG_DATA_HOME="$HOME_DIR/.local/share" XDG_STATE_HOME="$HOME_DIR/.local/state"
                  XDG_RUNTIME_DIR="$HOME_DIR/.runtime")
fi

# Each program execs the next: the command keeps this script's process id.
exec "${AS_ACCOUNT[@]}" "${ENVIRONMENT[@]}" "$@"
