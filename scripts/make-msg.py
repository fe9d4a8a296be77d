#!/usr/bin/env python3
"""Writes one FTS-0001 stored netmail message (an N.msg file of a *.MSG
directory), as an editor or a tosser would. The example setups in examples/
are made with it; installed, it is bravik-msg (man bravik-msg).

  make-msg.py FILE|DIRECTORY --from "Name" 2:5020/1999.7 --to "Name" 2:463/68 \
      --subject "Hello" [--attr private,local,...] [--date "14 Mar 24  09:05:07"] \
      [--msgid 2:5020/1999.7 12345678] [--text "line\\nline"]

Given a directory, the message takes the next free number there (one more
than the highest N.msg); given a file name, the file must not exist. No
message is ever overwritten. The date is now unless --date says otherwise.
Zones and points go into INTL, FMPT and TOPT control lines; lines end in CR.
"""
import argparse
import os
import re
import struct
import sys
import time
import zlib

PROG = "bravik-msg"

ATTRS = {
    "private": 0x0001, "crash": 0x0002, "received": 0x0004, "sent": 0x0008,
    "fileattached": 0x0010, "intransit": 0x0020, "orphan": 0x0040,
    "killsent": 0x0080, "local": 0x0100, "hold": 0x0200, "filerequest": 0x0800,
    "rrq": 0x1000, "isrr": 0x2000, "auditrequest": 0x4000, "fileupdate": 0x8000,
}

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


class Refused(Exception):
    """A bad argument or a file that cannot be written: one line, status 1."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line, as every other complaint of the program.
        sys.stderr.write(f"{PROG}: {message} (see {PROG} --help)\n")
        sys.exit(2)


def parse_addr(text):
    m = re.fullmatch(r"(\d+):(\d+)/(\d+)(?:\.(\d+))?", text)
    if not m or any(int(x) > 65535 for x in m.groups() if x is not None):
        raise Refused(f"not an address: {text}")
    z, n, f, p = m.groups()
    return int(z), int(n), int(f), int(p or 0)


def encode(text, what):
    try:
        return text.encode("cp437")
    except UnicodeEncodeError:
        raise Refused(f"{what} has characters that code page 437 does not have: {text}")


def field(text, size, what):
    data = encode(text, what)
    if len(data) >= size:
        raise Refused(f"{what} is too long for {size - 1} bytes: {text}")
    return data.ljust(size, b"\0")


def fts_date(t):
    tm = time.localtime(t)
    return f"{tm.tm_mday:02d} {MONTHS[tm.tm_mon - 1]} {tm.tm_year % 100:02d}  " \
           f"{tm.tm_hour:02d}:{tm.tm_min:02d}:{tm.tm_sec:02d}"


def check_date(text):
    m = re.fullmatch(r"(\d\d) (\w\w\w) (\d\d)  (\d\d):(\d\d):(\d\d)", text)
    if not m or m.group(2) not in MONTHS or int(m.group(1)) < 1 or int(m.group(1)) > 31 \
            or int(m.group(4)) > 23 or int(m.group(5)) > 59 or int(m.group(6)) > 59:
        raise Refused(f"not a message date (\"14 Mar 24  09:05:07\"): {text}")
    return text


def create_new(path):
    """The file opened for writing, created new: False when it exists."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0), 0o644)
    except FileExistsError:
        return None
    return os.fdopen(fd, "wb")


def open_target(target):
    """The name and the open file of the new message."""
    if os.path.isdir(target):
        numbers = [int(m.group(1)) for m in (re.fullmatch(r"(\d+)\.msg", n, re.I) for n in os.listdir(target)) if m]
        number = max(numbers, default=0) + 1
        while True:  # another writer may take a number meanwhile
            path = os.path.join(target, f"{number}.msg")
            out = create_new(path)
            if out is not None:
                return path, out
            number += 1
    if os.path.lexists(target):
        raise Refused(f"{target} exists: a message is never overwritten (name its directory for the next number)")
    out = create_new(target)
    if out is None:
        raise Refused(f"{target} exists: a message is never overwritten")
    return target, out


def message_bytes(a, name):
    fz, fn, ff, fp = parse_addr(a.frm[1])
    tz, tn, tf, tp = parse_addr(a.to[1])
    attr = 0
    for word in filter(None, a.attr.split(",")):
        if word not in ATTRS:
            raise Refused(f"unknown attribute: {word} (known: {', '.join(ATTRS)})")
        attr |= ATTRS[word]
    now = time.time()
    date = check_date(a.date) if a.date is not None else fts_date(now)
    msgid = a.msgid or f"{a.frm[1]} {zlib.crc32(f'{name} {now}'.encode()):08x}"

    lines = [f"\x01INTL {tz}:{tn}/{tf} {fz}:{fn}/{ff}"]
    if tp:
        lines.append(f"\x01TOPT {tp}")
    if fp:
        lines.append(f"\x01FMPT {fp}")
    lines.append(f"\x01MSGID: {msgid}")
    lines.append("\x01PID: make-msg")
    lines += a.text.replace("\\n", "\n").split("\n")
    text = "\r".join(lines) + "\r"

    header = (field(a.frm[0], 36, "the sender's name") + field(a.to[0], 36, "the recipient's name") +
              field(a.subject, 72, "the subject") + field(date, 20, "the date") +
              struct.pack("<HHHHHH", 0, tf, ff, 0, fn, tn) + b"\0" * 8 +
              struct.pack("<HHH", 0, attr, 0))
    assert len(header) == 190
    return header + encode(text, "the text") + b"\0"


def main():
    ap = Parser(prog=PROG, description="Writes one stored netmail message (N.msg) of a *.MSG directory.")
    ap.add_argument("file", metavar="FILE|DIRECTORY",
                    help="the new message, or its directory (it then takes the next free number)")
    ap.add_argument("--from", dest="frm", nargs=2, required=True, metavar=("NAME", "ADDR"))
    ap.add_argument("--to", nargs=2, required=True, metavar=("NAME", "ADDR"))
    ap.add_argument("--subject", default="")
    ap.add_argument("--attr", default="private,local", help="comma-separated: " + ",".join(ATTRS))
    ap.add_argument("--date", default=None, help='the date written, "14 Mar 24  09:05:07" (default: now)')
    ap.add_argument("--msgid", default=None, help='the MSGID, "ADDRESS SERIAL" (default: the sender and a serial)')
    ap.add_argument("--text", default="", help="the text; \\n separates lines")
    a = ap.parse_args()
    try:
        # Everything is checked before a file is made.
        message_bytes(a, a.file)
        path, out = open_target(a.file)
        data = message_bytes(a, path)
        try:
            with out:
                out.write(data)
        except OSError:
            os.unlink(path)
            raise
    except Refused as e:
        sys.stderr.write(f"{PROG}: {e}\n")
        sys.exit(1)
    except OSError as e:
        sys.stderr.write(f"{PROG}: {e.filename or a.file}: {e.strerror}\n")
        sys.exit(1)
    print(path)


if __name__ == "__main__":
    main()
