#!/usr/bin/env bash
# Runs a command on a private session bus beside a GNOME keyring daemon of its own: the real
# Secret Service, its "login" keyring made and unlocked with the password "testpassword". Home,
# data, cache and runtime folders are scratch ones, removed afterwards, so neither the daemon nor
# anything the bus starts touches the user's own keyring. No display: a prompt to unlock fails at
# once instead of waiting for a person. Use it as: with_keyring.sh CMD...
# The command finds DRAVIK_TEST_KEYRING=1 set.
set -eu
if [ "${1-}" != --inside ]; then
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/home" "$scratch/runtime"
    chmod 700 "$scratch/runtime"
    export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
    export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
    export XDG_CACHE_HOME="$HOME/.cache"
    env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- "$0" --inside "$@"
    exit
fi
shift

printf testpassword | gnome-keyring-daemon --foreground --unlock --components=secrets \
    > /dev/null 2>&1 &
daemon=$!
trap 'kill $daemon 2> /dev/null || true; wait $daemon 2> /dev/null || true' EXIT

bus() { dbus-send --session --print-reply --dest="$@" 2> /dev/null; }
# Ready once our daemon owns the service's name (asking the service before that would have the
# bus start a daemon of its own) and its login keyring is open.
login=/org/freedesktop/secrets/collection/login
ready=
for _ in $(seq 100); do
    if bus org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
        string:org.freedesktop.secrets | grep -q "uint32 $daemon\$" \
        && bus org.freedesktop.secrets $login org.freedesktop.DBus.Properties.Get \
            string:org.freedesktop.Secret.Collection string:Locked | grep -q 'boolean false'; then
        ready=1
        break
    fi
    kill -0 $daemon 2> /dev/null || break
    sleep 0.1
done
if [ -z "$ready" ]; then
    echo "with_keyring.sh: the keyring daemon did not come up" >&2
    exit 1
fi
# Tells the tests that this keyring is theirs to lock and fill.
DRAVIK_TEST_KEYRING=1 "$@"
