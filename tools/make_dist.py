#!/usr/bin/env python3
"""Packs what a mod author ships: the exe beside its source package, in one
folder inside a zip, so a Windows user unpacks it and runs the exe there.

usage: make_dist.py EXE PACKAGE_FOLDER OUTPUT_ZIP

Entries are sorted and carry a fixed time stamp, so the same inputs give the
same zip byte for byte.
"""
import os
import sys
import zipfile

FOLDER = "BrisvelVeldrinInstaller"
STAMP = (2024, 1, 1, 0, 0, 0)


def add(archive, source, name):
    info = zipfile.ZipInfo(f"{FOLDER}/{name}", STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    with open(source, "rb") as handle:
        archive.writestr(info, handle.read())


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    exe, package, output = sys.argv[1:]
    files = []
    for folder, _, names in os.walk(package):
        for name in names:
            path = os.path.join(folder, name)
            files.append((os.path.relpath(path, package).replace(os.sep, "/"), path))
    files.sort()
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with zipfile.ZipFile(output, "w") as archive:
        add(archive, exe, os.path.basename(exe))
        for name, path in files:
            add(archive, path, name)
    print(f"{output}: {len(files) + 1} files")


if __name__ == "__main__":
    main()
