"""Seeded input for the benchmark suite: *.MSG netmail bases, a nodelist ten
times the size of a real one, and the configurations of Bravik and of the
peers (crashmail, crashlist) for the same work.

Everything is derived from one seed and the real nodelist, so that two runs
with the same seed write byte-identical files. Used by run.py; can also be run
alone to look at what it writes:

    python3 bench/gen.py NODELIST DIR COUNT [SEED]
"""

import os
import random
import struct
import sys

OWN = (2, 5020, 9999, 0)
OWN_TEXT = "2:5020/9999"
ROUTE_HOPS = 10

# Words of the message texts: ordinary netmail talk.
WORDS = """
the a of to and in is it that for you on with as this was are be at have not
but from or by an they we his her can all there which one so if will do about
up out what when more no time my your some would like me just them into only
other new also could then than now how our any these us first well way even
because after most over such where much through back good before years many
must those right still down should never same own while both each between
message mail netmail node point hub host region zone nodelist routing route
packet outbound inbound mailer tosser sysop echo area areafix tick file
attach request poll crash hold direct normal link session password binkp
modem line system board bbs fido fidonet network address kludge via origin
tearline seen path reply thanks regards hello please sorry yes problem fixed
config setup linux windows os2 dos amiga version release update patch bug
week month today tomorrow yesterday morning evening night monday friday
""".split()

NAMES = """
Ivan_Petrov John_Smith Sergey_Ivanov Maria_Schmidt Pieter_de_Vries Lars_Nilsson
Ward_Dossche Alex_Brown Dmitry_Kuznetsov Peter_Muller Anna_Kowalska Jan_Novak
Michael_Weber Tom_Jones Olga_Sokolova Kari_Virtanen Paolo_Rossi Juan_Garcia
Robert_Clay Nick_Andre Bjorn_Felten Ulf_Larsen Markus_Reschke Mike_Luther
""".split()

EDITORS = ["GoldED+/LNX 1.1.5-b20240309", "GoldED+/W32-MINGW 1.1.5", "msged/lnx 6.3",
           "Hpt 1.9.0-cur", "golded/os2 2.50+", "FM/W32 1.50", "Squish/386 1.11"]
MAILERS = ["binkd/1.1a-115/Linux", "Hpt 1.9", "Bravik 2.05.b4/OS2", "Squish/386 1.11",
           "crashmail II/Linux 1.6", "FastEcho 1.46"]

# Attribute bits of a stored message: Private, Kill/Sent, Local.
ATTR_PRIVATE = 0x0001
ATTR_KILLSENT = 0x0080
ATTR_LOCAL = 0x0100


class Nodelist:
    """The addresses of a nodelist: every listed node, and the nets whose
    nodes are all in the host's segment (no Hub line), with their nodes."""

    def __init__(self, path):
        self.nodes = []          # (zone, net, node)
        self.hubless = {}        # (zone, net) -> [node, ...]
        zone = net = None
        has_hub = set()
        with open(path, "rb") as f:
            for raw in f:
                line = raw.decode("latin-1").strip()
                if not line or line[0] == ";" or line[0] == "\x1a":
                    continue
                fields = line.split(",")
                if len(fields) < 2 or not fields[1].isdigit():
                    continue
                kind, number = fields[0].lower(), int(fields[1])
                if kind == "zone":
                    zone, net = number, number
                    self.nodes.append((zone, net, 0))
                elif kind in ("region", "host"):
                    net = number
                    self.nodes.append((zone, net, 0))
                    if kind == "host":
                        self.hubless[(zone, net)] = []
                elif kind in ("", "hub", "pvt", "hold", "down") and zone is not None:
                    self.nodes.append((zone, net, number))
                    if kind == "hub":
                        has_hub.add((zone, net))
                    if (zone, net) in self.hubless:
                        self.hubless[(zone, net)].append(number)
        for key in has_hub:
            self.hubless.pop(key, None)
        for key in [k for k, v in self.hubless.items() if len(v) < 2]:
            del self.hubless[key]


def route_nets(nodelist, seed, count=ROUTE_HOPS):
    """`count` nets without Hub lines, chosen by the seed, sorted."""
    rng = random.Random(seed * 7919 + 1)
    nets = sorted(nodelist.hubless)
    return sorted(rng.sample(nets, min(count, len(nets))))


def _field(text, size):
    b = text.encode("latin-1")[:size - 1]
    return b + b"\0" * (size - len(b))


def _fts_date(rng):
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    return "%02d %s %02d  %02d:%02d:%02d" % (
        rng.randint(1, 28), months[rng.randrange(12)], rng.choice((24, 25)),
        rng.randrange(24), rng.randrange(60), rng.randrange(60))


def _addr(z, n, f, p=0):
    return "%d:%d/%d" % (z, n, f) + (".%d" % p if p else "")


def _paragraph(rng, words):
    """Lines of 40 to 76 characters of `words` words."""
    lines, line = [], []
    for _ in range(words):
        line.append(rng.choice(WORDS))
        if len(" ".join(line)) > rng.randint(40, 76):
            lines.append(" ".join(line))
            line = []
    if line:
        lines.append(" ".join(line) + ".")
    return lines


def _body(rng, size, to_name, initials):
    """Text of about `size` bytes: a greeting, quoted and own paragraphs."""
    lines = ["Hello %s!" % to_name.split()[0], ""]
    total = 0
    while total < size:
        if rng.random() < 0.4:
            para = [" %s> %s" % (initials, l) for l in _paragraph(rng, rng.randint(10, 40))]
        else:
            para = _paragraph(rng, rng.randint(15, 80))
        para.append("")
        lines += para
        total += sum(len(l) + 1 for l in para)
    return lines


def message(rng, serial, dest, src, via_hops):
    """One stored message (header and text) from `src` to `dest`."""
    from_name = rng.choice(NAMES).replace("_", " ")
    to_name = rng.choice(NAMES).replace("_", " ")
    subject = rng.choice(["Re: ", "", "", "Fwd: "]) + " ".join(
        rng.choice(WORDS) for _ in range(rng.randint(2, 6)))
    attr = ATTR_PRIVATE | ATTR_KILLSENT | ATTR_LOCAL
    head = _field(from_name, 36) + _field(to_name, 36) + _field(subject, 72)
    head += _field(_fts_date(rng), 20)
    head += struct.pack("<6H", 0, dest[2], src[2], 0, src[1], dest[1])
    head += struct.pack("<4H", dest[0], src[0], 0, src[3])
    head += struct.pack("<3H", 0, attr, 0)
    assert len(head) == 190

    kl = ["\x01INTL %s %s" % (_addr(*dest[:3]), _addr(*src[:3]))]
    if src[3]:
        kl.append("\x01FMPT %d" % src[3])
    kl.append("\x01MSGID: %s %08x" % (_addr(*src), (serial * 2654435761) & 0xffffffff))
    if subject.startswith("Re:"):
        kl.append("\x01REPLY: %s %08x" % (_addr(*dest[:3]), rng.getrandbits(32)))
    editor = rng.choice(EDITORS)
    if rng.random() < 0.02:
        editor = "RareEditor 0.%d" % rng.randint(1, 9)
    kl.append("\x01PID: " + editor)
    kl.append("\x01TZUTC: %04d" % rng.choice((0, 100, 200, 300)))
    kl.append("\x01CHRS: " + rng.choice(("CP866 2", "LATIN-1 2", "UTF-8 4")))

    initials = "".join(w[0] for w in to_name.split())
    text = _body(rng, rng.randint(1024, 4096), to_name, initials)
    text += ["--- " + editor, ""] if rng.random() < 0.9 else [""]
    vias = []
    for hop in via_hops:
        vias.append("\x01Via %s @%d%02d%02d.%02d%02d%02d.UTC %s" % (
            _addr(*hop), 2025, rng.randint(1, 12), rng.randint(1, 28), rng.randrange(24),
            rng.randrange(60), rng.randrange(60), rng.choice(MAILERS)))
    body = "\r".join(kl + text + vias) + "\r"
    return head + body.encode("latin-1") + b"\0"


def write_msg_base(directory, count, nodelist, seed):
    """`count` netmails, each to a node of one of the route nets, from any
    listed node, with 0 to 4 Via lines. They are numbered from 2.msg on:
    crashmail keeps 1.msg of a *.MSG area for its high-water mark and never
    exports it, and both programs are to handle the same messages."""
    rng = random.Random(seed)
    nets = route_nets(nodelist, seed)
    os.makedirs(directory, exist_ok=True)
    for i in range(2, count + 2):
        zone, net = rng.choice(nets)
        dest = (zone, net, rng.choice(nodelist.hubless[(zone, net)]), 0)
        s = rng.choice(nodelist.nodes)
        src = (s[0], s[1], s[2], rng.randint(1, 30) if rng.random() < 0.15 else 0)
        hops = [rng.choice(nodelist.nodes) for _ in range(rng.randint(0, 4))]
        with open(os.path.join(directory, "%d.msg" % i), "wb") as f:
            f.write(message(rng, seed * 1000003 + i, dest, src, hops))


def write_big_nodelist(source, target, times=10):
    """The nodelist `times` times over: copy k has its zones numbered z + 10k,
    so that every address stays unique and the structure stays real."""
    with open(source, "rb") as f:
        lines = f.read().split(b"\r\n")
    with open(target, "wb") as out:
        for k in range(times):
            for line in lines:
                if line.startswith(b";") and k:
                    continue
                if line.lower().startswith(b"zone,"):
                    fields = line.split(b",")
                    fields[1] = str(int(fields[1]) + 10 * k).encode()
                    line = b",".join(fields)
                if line == b"\x1a" or not line:
                    continue
                out.write(line + b"\r\n")
        out.write(b"\x1a")


# Fifty mask groups that a netmail base does not match, one mask each: 20
# header masks, 15 body masks `~word`, 15 kludge masks with `*literal*`
# values (the last one names a version of a rare editor that no message has).
def scan_groups():
    groups = []
    for i in range(20):
        if i % 2 == 0:
            groups.append(['Mask: "Robot%d*" * * * * *' % i])
        else:
            groups.append(['Mask: * * * 2:%d/*.* "~unsubscribe %d" +c' % (5000 + i, i)])
    for i in range(15):
        groups.append(['BodyMask: "~viagra%d" * *' % i])
    for i in range(15):
        if i == 14:
            groups.append(['KludgeMask: "?PID:" "*RareEditor 0.0*" *'])
        elif i % 2 == 0:
            groups.append(['KludgeMask: "?PID:" "*Robot%d*" *' % i])
        else:
            groups.append(['KludgeMask: "?Via" "*2:9999/%d *" *' % i])
    return groups


def scan_config(base, log):
    lines = ["Address: " + OWN_TEXT, "LogFile: " + log, "NoLogIgnore", "ScanDir: " + base]
    for masks in scan_groups():
        lines += masks + ["Action: Ignore"]
    return "\n".join(lines) + "\n"


def route_config(base, outbound, nodelist, index, log, nets, kill="ALWAYS"):
    """Unlisted destinations stay; the others go to their net's host, found
    by the host segment of the nodelist. `kill`: ALWAYS deletes a routed
    message, NEVER keeps it."""
    lines = ["Address: " + OWN_TEXT, "LogFile: " + log, "NoLogIgnore",
             "Nodelist: " + nodelist, "IndexFile: " + index, "Outbound: " + outbound,
             "KillRoutedMessage: " + kill, "ScanDir: " + base,
             "Mask: * * * !# * *", "Action: Ignore"]
    for zone, net in nets:
        lines += ["Mask: * * * %d:%d/0.& * *" % (zone, net),
                  "Action: Route Normal %d:%d/0" % (zone, net)]
    return "\n".join(lines) + "\n"


HUB_SCANDIRS = 50


def hub_config(root, nodelist, index, log, nets):
    """A hub's configuration: HUB_SCANDIRS *.MSG bases `root`/baseNN, each
    with an Ignore group for unlisted destinations and the routes of the
    nets, the nodelist with its index, the outbound `root`/out."""
    lines = ["Address: " + OWN_TEXT, "LogFile: " + log, "NoLogIgnore", "Nodelist: " + nodelist,
             "IndexFile: " + index, "Outbound: " + os.path.join(root, "out")]
    for i in range(HUB_SCANDIRS):
        lines += ["ScanDir: " + os.path.join(root, "base%02d" % i), "Mask: * * * !# * *", "Action: Ignore"]
        for zone, net in nets:
            lines += ["Mask: * * * %d:%d/0.& * *" % (zone, net), "Action: Route Normal %d:%d/0" % (zone, net)]
    return "\n".join(lines) + "\n"


def unpack_config(outbound, tempmail, log):
    return "\n".join(["Address: " + OWN_TEXT, "LogFile: " + log, "Outbound: " + outbound,
                      "CreateMissingBase", "TempMail: " + tempmail]) + "\n"


def copy_config(base, target, log):
    return "\n".join(["Address: " + OWN_TEXT, "LogFile: " + log, "CreateMissingBase",
                      "ScanDir: " + base, "Mask: * * * * * *", "Action: Copy " + target]) + "\n"


def nodelist_config(nodelist, index, log):
    return "\n".join(["Address: " + OWN_TEXT, "LogFile: " + log, "Nodelist: " + nodelist,
                      "IndexFile: " + index]) + "\n"


def crashmail_prefs(root, nets=(), netmail_kind="MSG", netmail_path=None):
    """A crashmail configuration under `root`: netmail area, routes of the
    same nets to their hosts, no dupe checking, packets kept as they are."""
    d = lambda name: os.path.join(root, name)
    lines = ['SYSOP "Bench"', 'LOGFILE "%s"' % d("cm.log"), "LOGLEVEL 3",
             'DUPEFILE "%s" 200' % d("dupes"), "DUPEMODE IGNORE", 'STATSFILE "%s"' % d("stats"),
             'INBOUND "%s"' % d("in"), 'OUTBOUND "%s"' % d("out"), 'TEMPDIR "%s"' % d("tmp"),
             'CREATEPKTDIR "%s"' % d("tmp"), 'PACKETDIR "%s"' % d("out"), "DEFAULTZONE 2",
             "AKA %s.0" % OWN_TEXT, 'DOMAIN "FidoNet"', "NOROUTE" if not nets else ""]
    for zone, net in nets:
        lines.append('ROUTE "%d:%d/*.*" "%d:%d/0.0" %s.0' % (zone, net, zone, net, OWN_TEXT))
    lines.append('NETMAIL "NETMAIL" %s.0 %s "%s"' % (OWN_TEXT, netmail_kind,
                                                    netmail_path or d("netmail")))
    lines.append('AREA "BAD" %s.0 MSG "%s"' % (OWN_TEXT, d("bad")))
    return "\n".join(l for l in lines if l) + "\n"


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    nl = Nodelist(sys.argv[1])
    write_msg_base(sys.argv[2], int(sys.argv[3]), nl, int(sys.argv[4]) if len(sys.argv) > 4 else 1)
