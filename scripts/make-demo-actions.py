#!/usr/bin/env python3
"""Writes the demo base that shows the actions (examples/demo/actions/N.msg)
and the files its messages attach (examples/demo/inbound/).

Each message is an FTS-0001 stored message: the 190-byte header and the text
with its kludges, tear line and origin, ending in one NUL. Run it again after
changing the list below.
"""
import io
import os
import struct
import zipfile

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "demo")

LOCAL, ATTACH = 0x0100, 0x0010
SYSOP = ("Demo Sysop", (2, 5020, 1999))
ANN, BOB, EVE = (2, 5020, 10), (2, 5020, 20), (2, 5020, 30)

STORY = "".join("This is line %d of a long story.\r" % i for i in range(1, 26))

MESSAGES = [
    # from name, from address, to name, to address, subject, attributes, body
    ("Ann Reader", ANN) + SYSOP + ("Hello sysop", LOCAL, "Hi there,\r\rjust saying hello.\r\rAnn\r"),
    ("Bob Writer", BOB) + SYSOP + ("A long story", LOCAL, STORY),
    ("Carl Spammer", EVE, "Robot", SYSOP[1], "Buy now", LOCAL, "Cheap offers inside!\r"),
    ("Dora Friend", ANN, "Sysops Friend", SYSOP[1], "Please pass on", LOCAL, "Tell the sysop I said hi.\r"),
    # A remote system names a file of ours: only its file name is looked for,
    # in the inbound.
    ("Eve Sender", EVE) + SYSOP + ("report.zip /etc/passwd", ATTACH, "Here is the report.\r"),
    ("Eve Sender", EVE) + SYSOP + ("", ATTACH, "I forgot the file.\r"),
    ("Frank Asker", BOB) + SYSOP + ("Question", LOCAL, "What is the meaning of it all?\r"),
    ("Gina Tester", ANN) + SYSOP + ("Run the program", LOCAL, "Please run the program for me.\r"),
    ("Hal Mixup", BOB, "Ann Reader", ANN, "Sent the wrong way", LOCAL, "This went the wrong way.\r"),
    ("Ivy Quiet", ANN) + SYSOP + ("Just ignore this", LOCAL, "Nothing to see.\r"),
    ("Jack Keeper", BOB) + SYSOP + ("Keep this one", LOCAL, "Please keep this message.\r"),
    ("Kim Files", EVE) + SYSOP + ("C:\\FILES\\NODELIST.ZIP", ATTACH, "The nodelist as promised.\r"),
]



def zipped(name, text):
    """A real zip archive of one text file, the same bytes at every run."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr(zipfile.ZipInfo(name, date_time=(2024, 3, 14, 9, 5, 6)), text)
    return out.getvalue()


FILES = {"report.zip": zipped("report.txt", "Demo report\n"),
         "nodelist.zip": zipped("nodelist.txt", "Demo nodelist\n")}


def field(text, size):
    b = text.encode("ascii")[:size - 1]
    return b + b"\0" * (size - len(b))


def stored(number, m):
    fname, (fz, fn, ff), tname, (tz, tn, tf), subj, attr, body = m
    header = (field(fname, 36) + field(tname, 36) + field(subj, 72) +
              field("18 Dec 26  09:%02d:00" % number, 20) +
              struct.pack("<6H", 0, tf, ff, 0, fn, tn) + b"\0" * 8 + struct.pack("<3H", 0, attr, 0))
    assert len(header) == 190
    text = ("\x01INTL %d:%d/%d %d:%d/%d\r" % (tz, tn, tf, fz, fn, ff) +
            "\x01MSGID: %d:%d/%d %08x\r" % (fz, fn, ff, 0x65F3B000 + number) + body +
            "--- DemoWriter 1.0\r * Origin: A demo point of view (%d:%d/%d)\r" % (fz, fn, ff))
    return header + text.encode("ascii") + b"\0"


for folder in ("actions", "inbound"):
    os.makedirs(os.path.join(DEMO, folder), exist_ok=True)
for number, m in enumerate(MESSAGES, start=1):
    with open(os.path.join(DEMO, "actions", "%d.msg" % number), "wb") as f:
        f.write(stored(number, m))
for name, data in FILES.items():
    with open(os.path.join(DEMO, "inbound", name), "wb") as f:
        f.write(data)
