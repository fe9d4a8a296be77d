#!/usr/bin/env python3
"""Writes the stored netmail of the demo (examples/demo/netmail/N.msg).

Each file is an FTS-0001 stored message: the 190-byte header (names,
subject, date text, little-endian words) and the text with its kludges,
ending in one NUL. Run it again after changing the list below.
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "demo", "netmail")

PVT, CRASH, FILE, LOCAL, KILLSENT = 0x0001, 0x0002, 0x0010, 0x0100, 0x0080

MESSAGES = [
    # from name, from address, to name, to address, subject, date, attributes, body
    ("Demo Sysop", (2, 5020, 1999, 0), "Sysop", (1, 322, 761, 0), "Hello zone 1",
     "14 Mar 24  09:15:00", PVT | LOCAL | KILLSENT,
     "Hello from the demo system.\rThis message leaves zone 2.\r"),
    ("Ivan Petrov", (2, 5020, 128, 5), "Demo Sysop", (2, 5020, 1999, 0), "Point mail",
     "14 Mar 24  10:02:30", PVT,
     "A message from a point of 2:5020/128.\r"),
    ("Anna Schmidt", (2, 5030, 17, 0), "Bob Smith", (2, 5030, 100, 2), "Passing through",
     "15 Mar 24  18:45:10", PVT,
     "Netmail for a point of another net.\r"),
    ("Demo Sysop", (2, 5020, 1999, 0), "Bob Smith", (2, 5030, 100, 0), "weekly.txt",
     "16 Mar 24  08:00:00", PVT | FILE | LOCAL | KILLSENT,
     "The weekly report is attached.\r"),
    ("Demo Sysop", (2, 5020, 1999, 0), "Urgent Desk", (2, 5020, 50, 0), "Urgent",
     "16 Mar 24  08:05:00", PVT | CRASH | LOCAL,
     "Please call back today.\r"),
    # The three below are routed by what the demo's nodelist says about them.
    ("Demo Sysop", (2, 5020, 1999, 0), "Dan Downlink", (2, 5020, 2001, 0), "Your mail",
     "17 Mar 24  11:00:00", PVT | LOCAL,
     "A node listed under this system's Hub line picks this up.\r"),
    ("Ivan Petrov", (2, 5020, 128, 5), "Paul Point", (2, 5020, 1999, 7), "Hello point",
     "17 Mar 24  11:30:00", PVT,
     "For a point of this system.\r"),
    ("Demo Sysop", (2, 5020, 1999, 0), "Nobody Known", (2, 5020, 777, 0), "Are you there?",
     "17 Mar 24  12:00:00", PVT | LOCAL,
     "The nodelist does not list 2:5020/777: the uplink may know more.\r"),
]


def field(text, size):
    b = text.encode("ascii")[:size]
    return b + b"\0" * (size - len(b))


def stored(m):
    fname, (fz, fn, ff, fp), tname, (tz, tn, tf, tp), subj, date, attr, body = m
    header = (field(fname, 36) + field(tname, 36) + field(subj, 72) + field(date, 20) +
              struct.pack("<6H", 0, tf, ff, 0, fn, tn) + b"\0" * 8 +
              struct.pack("<3H", 0, attr, 0))
    assert len(header) == 190
    kludges = "\x01INTL %d:%d/%d %d:%d/%d\r" % (tz, tn, tf, fz, fn, ff)
    if fp:
        kludges += "\x01FMPT %d\r" % fp
    if tp:
        kludges += "\x01TOPT %d\r" % tp
    kludges += "\x01MSGID: %d:%d/%d%s %08x\r" % (fz, fn, ff, ".%d" % fp if fp else "",
                                                  0x65F2A000 + len(subj))
    return header + (kludges + body).encode("ascii") + b"\0"


os.makedirs(HERE, exist_ok=True)
for number, m in enumerate(MESSAGES, start=1):
    with open(os.path.join(HERE, "%d.msg" % number), "wb") as f:
        f.write(stored(m))
