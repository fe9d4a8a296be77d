#!/usr/bin/env python3
"""Decodes a Squish or JAM base straight from its bytes and checks that its
structures hold together. Written apart from the library, from the format
descriptions only, so that the library's own decoders are not trusted twice.

usage: decode_base.py squish|jam <base path without extension>

Prints one line per message, "<number> <id> <to>|<subject>|<text>" (the
text as its length and first character, NULs and all after them cut), then
"OK"; every fault found is printed as "FAULT: ..." (exit status 1).
"""
import struct
import sys

faults = []


def fault(text):
    faults.append(text)


def cstr(b):
    return b.split(b"\0", 1)[0].decode("latin-1")


def brief(text):
    return "%d:%s" % (len(text), text[:1])


def squish_hash(name):
    h = 0
    for c in name.encode("latin-1"):
        if 65 <= c <= 90:
            c += 32
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h |= g >> 24
    return h & 0x7FFFFFFF


def squish(path):
    sqd = open(path + ".sqd", "rb").read()
    sqi = open(path + ".sqi", "rb").read()
    (length, rsvd1, num, high, skip, hw, uid) = struct.unpack_from("<HHIIIII", sqd, 0)
    base = sqd[24:104]
    (begin, last, free, lastfree, end, maxmsg, keep, szhdr) = struct.unpack_from("<IIIIIIHH", sqd, 104)
    if length != 256 or szhdr != 28:
        fault("header len %d sz_sqhdr %d" % (length, szhdr))
    if num != high:
        fault("num_msg %d high_msg %d" % (num, high))
    if num > uid + 1:
        fault("num_msg %d uid %d" % (num, uid))
    if end != len(sqd):
        fault("end_frame %d file %d" % (end, len(sqd)))
    if rsvd1 != 0 or any(sqd[132:256]):
        fault("reserved bytes not zero")
    # The name is written when the base is made; every later header write
    # leaves the field zero.
    if uid > 1 and any(base):
        fault("base name field not zero after a write")
    if len(sqi) < num * 12 or len(sqi) % 12:
        fault("index size %d for %d messages" % (len(sqi), num))

    def frame(ofs):
        if ofs < 256 or ofs + 28 > len(sqd):
            fault("frame %d outside the file" % ofs)
            return None
        f = struct.unpack_from("<IIIIIIHH", sqd, ofs)
        if f[0] != 0xAFAE4453:
            fault("frame %d signature %08x" % (ofs, f[0]))
        if ofs + 28 + f[3] > end:
            fault("frame %d length %d past end" % (ofs, f[3]))
        return f

    seen = {}
    out = []
    prev, cur = 0, begin
    last_uid = 0
    for i in range(num):
        ofs, umsgid, hsh = struct.unpack_from("<III", sqi, i * 12)
        if ofs != cur:
            fault("index %d ofs %d, chain has %d" % (i + 1, ofs, cur))
        if umsgid <= last_uid or umsgid >= uid:
            fault("index %d umsgid %d after %d (uid %d)" % (i + 1, umsgid, last_uid, uid))
        last_uid = umsgid
        f = frame(cur)
        if f is None:
            return out
        if cur in seen:
            fault("frame %d twice" % cur)
        seen[cur] = "msg"
        _, nxt, prv, flen, mlen, clen, ftype, rsvd = f
        if ftype != 0 or rsvd != 0:
            fault("message frame %d type %d rsvd %d" % (cur, ftype, rsvd))
        if prv != prev:
            fault("frame %d prev %d, expected %d" % (cur, prv, prev))
        if mlen > flen or clen + 238 > mlen:
            fault("frame %d lengths %d/%d/%d" % (cur, flen, mlen, clen))
        x = sqd[cur + 28:cur + 28 + 238]
        attr = struct.unpack_from("<I", x, 0)[0]
        to = cstr(x[40:76])
        subj = cstr(x[76:148])
        xuid = struct.unpack_from("<I", x, 214)[0]
        if not attr & 0x00020000 or xuid != umsgid:
            fault("message %d XMSG umsgid %d attr %08x, index %d" % (i + 1, xuid, attr, umsgid))
        want = squish_hash(to) | (0x80000000 if attr & 4 else 0)
        if hsh != want:
            fault("message %d hash %08x, expected %08x" % (i + 1, hsh, want))
        text = sqd[cur + 28 + 238 + clen:cur + 28 + mlen]
        out.append("%d %d %s|%s|%s" % (i + 1, umsgid, to, subj, brief(cstr(text))))
        prev, cur = cur, nxt
    if cur != 0:
        fault("message chain goes on after %d messages: %d" % (num, cur))
    if last != prev:
        fault("last_frame %d, chain ends at %d" % (last, prev))
    for i in range(num, len(sqi) // 12):
        if struct.unpack_from("<III", sqi, i * 12) != (0, 0xFFFFFFFF, 0xFFFFFFFF):
            fault("index tail record %d not blank" % (i + 1))
    prev, cur = 0, free
    while cur:
        f = frame(cur)
        if f is None:
            break
        if cur in seen:
            fault("free frame %d also %s" % (cur, seen[cur]))
            break
        seen[cur] = "free"
        _, nxt, prv, flen, mlen, clen, ftype, rsvd = f
        if ftype != 1 or mlen != 0 or clen != 0:
            fault("free frame %d type %d msg_length %d clen %d" % (cur, ftype, mlen, clen))
        if prv != prev:
            fault("free frame %d prev %d, expected %d" % (cur, prv, prev))
        prev, cur = cur, nxt
    if lastfree != prev:
        fault("last_free_frame %d, chain ends at %d" % (lastfree, prev))
    # Every byte after the header belongs to exactly one frame.
    pos = 256
    while pos < end:
        if pos not in seen:
            fault("no chain holds the frame at %d" % pos)
            break
        pos += 28 + struct.unpack_from("<I", sqd, pos + 12)[0]
    if pos != end:
        fault("frames end at %d, end_frame %d" % (pos, end))
    return out


def jam_crc(text):
    crc = 0xFFFFFFFF
    for c in text.encode("latin-1"):
        if 65 <= c <= 90:
            c += 32
        crc ^= c
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


def jam(path):
    jhr = open(path + ".jhr", "rb").read()
    jdt = open(path + ".jdt", "rb").read()
    jdx = open(path + ".jdx", "rb").read()
    if jhr[0:4] != b"JAM\0":
        fault("base signature")
    created, modc, active, pwcrc, basenum = struct.unpack_from("<IIIII", jhr, 4)
    if basenum == 0 or pwcrc != 0xFFFFFFFF:
        fault("BaseMsgNum %d PasswordCRC %08x" % (basenum, pwcrc))
    if len(jdx) % 8:
        fault("index size %d" % len(jdx))
    out = []
    live = 0
    owners = {}
    for i in range(len(jdx) // 8):
        ucrc, hofs = struct.unpack_from("<II", jdx, i * 8)
        number = basenum + i
        if ucrc == 0xFFFFFFFF and hofs == 0xFFFFFFFF:
            continue
        if hofs < 1024 or hofs + 76 > len(jhr):
            fault("number %d header %d outside .jhr" % (number, hofs))
            continue
        h = struct.unpack_from("<4sHHIIIIIIIIIIIIIIIII", jhr, hofs)
        (sig, rev, _, sflen, _, msgidcrc, replycrc, _, _, _, _, _, _, msgnum,
         attr, _, tofs, tlen, mpw, _) = h
        if sig != b"JAM\0" or rev != 1:
            fault("number %d header signature/revision" % number)
        if msgnum != number:
            fault("header at %d says number %d, index %d" % (hofs, msgnum, number))
        if hofs + 76 + sflen > len(jhr):
            fault("number %d subfields past .jhr" % number)
            continue
        fields = []
        pos, stop = hofs + 76, hofs + 76 + sflen
        while pos < stop:
            lo, hi, dlen = struct.unpack_from("<HHI", jhr, pos)
            if pos + 8 + dlen > stop:
                fault("number %d subfield runs past SubfieldLen" % number)
                break
            fields.append((lo, jhr[pos + 8:pos + 8 + dlen].decode("latin-1")))
            pos += 8 + dlen
        def first(lo):
            return next((d for l, d in fields if l == lo), None)
        to = first(3)
        if to is None or first(2) is None or first(6) is None:
            fault("number %d lacks a name or subject subfield" % number)
            to = to or ""
        if attr & 0x80000000:
            if ucrc != 0xFFFFFFFF:
                fault("deleted number %d still names a recipient in the index" % number)
            continue
        live += 1
        if not attr & 0x02000000:
            fault("number %d without the netmail type bit" % number)
        if ucrc != jam_crc(to):
            fault("number %d UserCRC %08x, expected %08x" % (number, ucrc, jam_crc(to)))
        msgid = first(4)
        if msgidcrc != (jam_crc(msgid) if msgid is not None else 0xFFFFFFFF):
            fault("number %d MsgIdCRC" % number)
        reply = first(5)
        if replycrc != (jam_crc(reply) if reply is not None else 0xFFFFFFFF):
            fault("number %d ReplyCRC" % number)
        if tofs + tlen > len(jdt):
            fault("number %d text past .jdt" % number)
            continue
        for o in range(tofs, tofs + tlen):
            if o in owners:
                fault("numbers %d and %d share text" % (owners[o], number))
                break
            owners[o] = number
        text = jdt[tofs:tofs + tlen].decode("latin-1")
        if "\0" in text or "\x01" in text:
            fault("number %d text holds NUL or kludges" % number)
        out.append("%d %d %s|%s|%s" % (number, number, to, first(6), brief(text)))
    if active != live:
        fault("ActiveMsgs %d, live messages %d" % (active, live))
    return out


def main():
    kind, path = sys.argv[1], sys.argv[2]
    lines = squish(path) if kind == "squish" else jam(path)
    for line in lines:
        print(line)
    for f in faults:
        print("FAULT: " + f)
    if not faults:
        print("OK")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
