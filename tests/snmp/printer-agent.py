#!/usr/bin/env python3
# The printer's objects for snmpd's pass_persist: every line of the state file
# ("OID TYPE VALUE", TYPE as pass_persist names it: integer, octet, string,
# ...) is one object; the file is read again whenever it changes, so a test
# sets the printer's state by writing it.
import bisect
import os
import sys

state_path = sys.argv[1]
seen = None
values = {}
order = []


def key(text):
    return tuple(int(part) for part in text.strip().strip('.').split('.') if part)


def load():
    global seen, values, order
    try:
        info = os.stat(state_path)
        mark = (info.st_ino, info.st_mtime_ns, info.st_size)
    except OSError:
        mark = None
    if mark == seen:
        return
    seen = mark
    values = {}
    if mark is not None:
        with open(state_path) as state:
            for line in state:
                parts = line.rstrip('\n').split(' ', 2)
                if len(parts) == 3:
                    values[key(parts[0])] = (parts[1], parts[2])
    order = sorted(values)


def answer(*lines):
    sys.stdout.write(''.join(line + '\n' for line in lines))
    sys.stdout.flush()


while True:
    command = sys.stdin.readline()
    if not command:
        break
    command = command.strip().lower()
    if command == 'ping':
        answer('PONG')
    elif command in ('get', 'getnext'):
        asked = key(sys.stdin.readline())
        load()
        if command == 'get':
            found = asked if asked in values else None
        else:
            at = bisect.bisect_right(order, asked)
            found = order[at] if at < len(order) else None
        if found is None:
            answer('NONE')
        else:
            kind, value = values[found]
            answer('.' + '.'.join(map(str, found)), kind, value)
    elif command == 'set':
        sys.stdin.readline()
        sys.stdin.readline()
        answer('not-writable')
    else:
        answer('NONE')
