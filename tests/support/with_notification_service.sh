#!/usr/bin/env bash
# Runs a command on a private session bus with a recording notification service (dbusmock's
# notification_daemon template). Use it as: dbus-run-session -- with_notification_service.sh CMD...
set -eu
/usr/bin/python3 -m dbusmock --template notification_daemon > /dev/null 2>&1 &
mock=$!
trap 'kill $mock 2> /dev/null || true' EXIT
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2> /dev/null \
        | grep -q 'boolean true' && break
    sleep 0.1
done
"$@"
