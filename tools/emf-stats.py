#!/usr/bin/env python3
"""Counts record types over EMF files (and EMF+ comment records inside them).

Usage: tools/emf-stats.py FILE.emf...
"""
import collections
import struct
import sys

NAMES = {}
try:
    import os
    import re
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "formats", "EmfRecordTypes.h")) as f:
        for name, value in re.findall(r"(EMR_\w+) = (\d+),", f.read()):
            NAMES[int(value)] = name
except OSError:
    pass


def main():
    records = collections.Counter()
    files_with = collections.Counter()
    emfplus = collections.Counter()
    for path in sys.argv[1:]:
        data = open(path, "rb").read()
        pos = 0
        seen = set()
        while pos + 8 <= len(data):
            rtype, size = struct.unpack_from("<II", data, pos)
            if size < 8 or pos + size > len(data):
                print("%s: bad record at %d" % (path, pos), file=sys.stderr)
                break
            records[rtype] += 1
            seen.add(rtype)
            if rtype == 70 and size >= 16 and data[pos + 12:pos + 16] == b"EMF+":
                emfplus["EMF+ comment"] += 1
            pos += size
            if rtype == 14:
                break
        for t in seen:
            files_with[t] += 1
    for rtype, count in sorted(records.items(), key=lambda kv: -kv[1]):
        print("%-28s %8d  in %d files" % (NAMES.get(rtype, "EMR_%d" % rtype), count,
                                          files_with[rtype]))
    for k, v in emfplus.items():
        print("%-28s %8d" % (k, v))


if __name__ == "__main__":
    main()
