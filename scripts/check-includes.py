#!/usr/bin/env python3
"""Checks that every #include of the project's own headers points down the layers.

The rules are the table in scripts/include-rules.txt. Prints each include that breaks them and
exits 1; exits 0 when there is none. With a folder argument, checks that tree instead of the
repository (the rules are still read from the given tree's scripts/include-rules.txt).
"""
import fnmatch
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCES = ('.c', '.cc', '.cpp', '.h', '.hpp')


def read_rules(path):
    rules = []
    for line in path.read_text().splitlines():
        line = line.split('#', 1)[0].split()
        if line:
            rules.append((line[0], line[1:]))
    return rules


def rule_for(relative, rules):
    """The rule of the longest folder pattern that holds the file, and the folder it matched."""
    best = None
    parts = relative.split('/')
    for folder, allowed in rules:
        pattern = folder.rstrip('/').split('/')
        if len(pattern) >= len(parts):
            continue
        if all(fnmatch.fnmatchcase(p, q) for p, q in zip(parts, pattern)):
            if best is None or len(pattern) > len(best[0]):
                best = (pattern, allowed)
    if best is None:
        return None, None
    return '/'.join(parts[:len(best[0])]) + '/', best[1]


def allowed(include, own, prefixes):
    if include.startswith(own):
        return True
    for prefix in prefixes:
        if prefix == '*':
            return True
        if '*' in prefix:
            if prefix.endswith('/'):
                depth = prefix.count('/')
                head = '/'.join(include.split('/')[:depth]) + '/'
                if fnmatch.fnmatchcase(head, prefix):
                    return True
            elif fnmatch.fnmatchcase(include, prefix):
                return True
        elif include.startswith(prefix):
            return True
    return False


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    rules = read_rules(root / 'scripts' / 'include-rules.txt')
    ours = {folder.split('/')[0] for folder, _ in rules}
    broken = []
    # Only the folders the rules name: third_party/ and build trees are not ours.
    paths = [path for top in sorted(ours) if (root / top).is_dir() for path in sorted((root / top).rglob('*'))]
    for path in paths:
        relative = path.relative_to(root).as_posix()
        if path.suffix not in SOURCES or not path.is_file():
            continue
        own, prefixes = rule_for(relative, rules)
        for include in INCLUDE.findall(path.read_text(errors='replace')):
            if include.split('/')[0] not in ours:
                continue
            if own is None:
                broken.append(f'{relative}: no rule for its folder in scripts/include-rules.txt')
                break
            if not allowed(include, own, prefixes):
                broken.append(f'{relative}: includes "{include}", which {own} may not (scripts/include-rules.txt)')
    for line in broken:
        print(line)
    return 1 if broken else 0


if __name__ == '__main__':
    sys.exit(main())
