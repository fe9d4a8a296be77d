#!/usr/bin/env python3
"""Writes one FTS-0001 stored netmail message (an N.msg file of a *.MSG
directory), as an editor or a tosser would. The example setups in examples/
are made with it.

  make-msg.py FILE --from "Name" 2:5020/1999.7 --to "Name" 2:463/68 \
      --subject "Hello" [--attr private,local,...] [--date "14 Mar 24  09:05:07"] \
      [--msgid 2:5020/1999.7 12345678] [--text "line\\nline"]

Zones and points go into INTL, FMPT and TOPT control lines; lines end in CR.
"""
import argparse
import re
import struct
import sys
import zlib

ATTRS = {
    "private": 0x0001, "crash": 0x0002, "received": 0x0004, "sent": 0x0008,
    "fileattached": 0x0010, "intransit": 0x0020, "orphan": 0x0040,
    "killsent": 0x0080, "local": 0x0100, "hold": 0x0200, "filerequest": 0x0800,
    "rrq": 0x1000, "isrr": 0x2000, "auditrequest": 0x4000, "fileupdate": 0x8000,
}


def parse_addr(text):
    m = re.fullmatch(r"(\d+):(\d+)/(\d+)(?:\.(\d+))?", text)
    if not m:
        sys.exit(f"not an address: {text}")
    z, n, f, p = m.groups()
    return int(z), int(n), int(f), int(p or 0)


def field(text, size):
    data = text.encode("cp437")
    if len(data) >= size:
        sys.exit(f"too long for {size} bytes: {text}")
    return data.ljust(size, b"\0")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--from", dest="frm", nargs=2, required=True, metavar=("NAME", "ADDR"))
    ap.add_argument("--to", nargs=2, required=True, metavar=("NAME", "ADDR"))
    ap.add_argument("--subject", default="")
    ap.add_argument("--attr", default="private,local", help="comma-separated: " + ",".join(ATTRS))
    ap.add_argument("--date", default="14 Mar 24  09:05:07")
    ap.add_argument("--msgid", default=None)
    ap.add_argument("--text", default="")
    a = ap.parse_args()

    fz, fn, ff, fp = parse_addr(a.frm[1])
    tz, tn, tf, tp = parse_addr(a.to[1])
    attr = 0
    for word in filter(None, a.attr.split(",")):
        if word not in ATTRS:
            sys.exit(f"unknown attribute: {word} (known: {', '.join(ATTRS)})")
        attr |= ATTRS[word]

    lines = [f"\x01INTL {tz}:{tn}/{tf} {fz}:{fn}/{ff}"]
    if tp:
        lines.append(f"\x01TOPT {tp}")
    if fp:
        lines.append(f"\x01FMPT {fp}")
    lines.append(f"\x01MSGID: {a.msgid or a.frm[1]} {zlib.crc32(a.file.encode()):08x}")
    lines.append("\x01PID: make-msg")
    lines += a.text.replace("\\n", "\n").split("\n")
    text = "\r".join(lines) + "\r"

    header = (field(a.frm[0], 36) + field(a.to[0], 36) + field(a.subject, 72) +
              field(a.date, 20) +
              struct.pack("<HHHHHH", 0, tf, ff, 0, fn, tn) + b"\0" * 8 +
              struct.pack("<HHH", 0, attr, 0))
    assert len(header) == 190
    with open(a.file, "wb") as out:
        out.write(header + text.encode("cp437") + b"\0")


if __name__ == "__main__":
    main()
