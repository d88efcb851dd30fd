#!/usr/bin/env python3
"""Packs what a mod author ships: the exe, the command-line program and the
players' guide beside the source package, in one folder inside a zip, so a
Windows user unpacks it and runs the exe there.

usage: make_dist.py EXE CLI_EXE GUIDE PACKAGE_FOLDER OUTPUT_ZIP

The guide goes in as README.txt with CRLF line ends and a UTF-8 byte order
mark, so that every Notepad shows its Korean text.

Entries are sorted and carry a fixed time stamp, so the same inputs give the
same zip byte for byte.
"""
import os
import sys
import zipfile

FOLDER = "BrisvelVeldrinInstaller"
STAMP = (2024, 1, 1, 0, 0, 0)


def add_bytes(archive, data, name):
    info = zipfile.ZipInfo(f"{FOLDER}/{name}", STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    archive.writestr(info, data)


def add(archive, source, name):
    with open(source, "rb") as handle:
        add_bytes(archive, handle.read(), name)


def guide_bytes(path):
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    return b"\xef\xbb\xbf" + text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    exe, cli_exe, guide, package, output = sys.argv[1:]
    files = []
    for folder, _, names in os.walk(package):
        for name in names:
            path = os.path.join(folder, name)
            files.append((os.path.relpath(path, package).replace(os.sep, "/"), path))
    files.sort()
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with zipfile.ZipFile(output, "w") as archive:
        add(archive, exe, os.path.basename(exe))
        add(archive, cli_exe, os.path.basename(cli_exe))
        add_bytes(archive, guide_bytes(guide), "README.txt")
        for name, path in files:
            add(archive, path, name)
    print(f"{output}: {len(files) + 3} files")


if __name__ == "__main__":
    main()
