#!/usr/bin/python3
# The tests' hand on a private session bus (DBUS_SESSION_BUS_ADDRESS), through
# Debian's python3-dbus:
#   bus_peer.py wait-name NAME SECONDS     exit 0 once NAME has an owner
#   bus_peer.py emit-action ID KEY         dbusmock's notification service sends ActionInvoked
#   bus_peer.py add-watcher-method         a dbusmock StatusNotifierWatcher takes RegisterStatusNotifierItem
#   bus_peer.py get BUSNAME PATH IFACE PROP   prints a property's value
import sys
import time

import dbus


def main():
    bus = dbus.SessionBus()
    command = sys.argv[1]
    if command == 'wait-name':
        until = time.monotonic() + float(sys.argv[3])
        while time.monotonic() < until:
            if bus.name_has_owner(sys.argv[2]):
                return 0
            time.sleep(0.05)
        return 1
    if command == 'emit-action':
        mock = bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
        mock.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us',
                        [dbus.UInt32(int(sys.argv[2])), sys.argv[3]], dbus_interface='org.freedesktop.DBus.Mock')
        return 0
    if command == 'add-watcher-method':
        mock = bus.get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher')
        mock.AddMethod('org.kde.StatusNotifierWatcher', 'RegisterStatusNotifierItem', 's', '', '',
                       dbus_interface='org.freedesktop.DBus.Mock')
        return 0
    if command == 'get':
        target = bus.get_object(sys.argv[2], sys.argv[3])
        value = target.Get(sys.argv[4], sys.argv[5], dbus_interface='org.freedesktop.DBus.Properties')
        print(value if not isinstance(value, dbus.Struct) else '|'.join(str(v) for v in value))
        return 0
    return 2


if __name__ == '__main__':
    sys.exit(main())
