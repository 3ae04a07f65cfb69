#!/usr/bin/env python3
"""Fails when a folder includes a header of a folder that depends on it.

The folders and what each may use are in layers.txt beside this script. A
quoted #include is resolved relative to the including file, else to the one
file of the tree whose path ends with it. An include is refused when the
folder of the header depends (directly or through others) on the including
folder, or when the including folder does not list it among what it uses.

usage: check_layers.py [SOURCE_ROOT]    (default: two folders up)
Prints one line per refused include and exits 1 when there is any.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = ('.h', '.hpp', '.cpp', '.cc', '.c')


def read_table(path):
    """folder -> set of folders it uses, in file order; a line 'a: b c'."""
    table = {}
    order = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            if ':' not in line:
                sys.exit(f'{path}:{number}: expected "folder: folders it uses"')
            name, uses = line.split(':', 1)
            name = name.strip()
            table[name] = set(uses.split())
            order.append(name)
    for name, uses in table.items():
        for used in uses:
            if used not in table:
                sys.exit(f'{path}: {name} uses {used}, which the table does not list')
    return table, order


def closure(table):
    """folder -> every folder it depends on, directly or through others."""
    done = {}

    def visit(name, path):
        if name in done:
            return done[name]
        if name in path:
            sys.exit('layers.txt: the folders depend on each other in a circle: ' + ' -> '.join(path + [name]))
        result = set()
        for used in table[name]:
            result.add(used)
            result |= visit(used, path + [name])
        done[name] = result
        return result

    for name in table:
        visit(name, [])
    return done


def folder_of(path, table):
    """The longest table entry that is path or a folder above it."""
    parts = path.split('/')
    for n in range(len(parts) - 1, 0, -1):
        candidate = '/'.join(parts[:n])
        if candidate in table:
            return candidate
    return None


def tracked_files(root):
    """The tree's sources: git's list, or a walk that skips build folders."""
    try:
        out = subprocess.run(['git', '-C', root, 'ls-files', '--cached', '--others', '--exclude-standard'],
                             capture_output=True, text=True, check=True).stdout
        paths = out.splitlines()
    except (OSError, subprocess.CalledProcessError):
        paths = []
        for folder, subfolders, names in os.walk(root):
            subfolders[:] = [d for d in subfolders if not d.startswith(('.', 'build'))]
            paths += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return [p for p in paths if p.endswith(SOURCES) and os.path.exists(os.path.join(root, p))]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', '..'))
    table, _ = read_table(os.path.join(HERE, 'layers.txt'))
    depends = closure(table)
    files = tracked_files(root)
    by_suffix = {}
    for path in files:
        parts = path.split('/')
        for n in range(len(parts)):
            by_suffix.setdefault('/'.join(parts[n:]), []).append(path)

    problems = []
    for path in files:
        source = folder_of(path, table)
        if source is None:
            problems.append(f'{path}: its folder is not in layers.txt')
            continue
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            name = match.group(1)
            line = text.count('\n', 0, match.start()) + 1
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if os.path.exists(os.path.join(root, beside)):
                header = beside
            else:
                found = by_suffix.get(name, [])
                if len(found) != 1:
                    continue  # a generated header or a system one
                header = found[0]
            target = folder_of(header, table)
            if target is None or target == source:
                continue
            if source in depends.get(target, set()):
                problems.append(f'{path}:{line}: includes {header}, but {target} depends on {source}')
            elif target not in depends[source]:
                problems.append(f'{path}:{line}: includes {header}, but {source} does not use {target}'
                                ' (layers.txt)')
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} include(s) against the folder order of tools/layers/layers.txt')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
