#!/usr/bin/env python3
"""The benchmark suite: Bravik run as a user runs it (the binary and a
configuration file) on generated netmail, next to a peer doing the same work
and a floor (the bare file work, bench_floor) in the same run. Prints one
table and writes it to bench/results/latest.md. It reports; it never fails on
speed, only when a program fails or leaves a wrong result.

    bench/run.py [--size smoke|quick|medium|large|huge|million] [--bravik build/bravik] ...

Rows (see bench/README.md), each at every size:
  scan      *.MSG base, 50 mask groups that match nothing      floor: read each file once
  route     the base routed to 10 hosts, messages kept         peer: crashmail SCAN; floor: read, append
  route, deleting   the same, messages deleted (the default)   floor: read, append, delete
            (both once more while another process keeps the disk busy)
  unpack    the outbound of the route unpacked with -u          peer: crashmail TOSS; floor: one open,
            into a *.MSG TempMail and into a JAM one            write and close per message (*.MSG)
  Durability: batch   the deleting route and the unpack        against the same with Durability: none
  nodelist  compile of a nodelist, start-up with its index      peer: crashlist; floor: reading the file
  hub start-up  50 empty ScanDirs, the nodelist's index kept    goal: a wall time
Rows whose input is written afresh for every round run twice per round: on
files written back first (sync, then the run: the headline, as a tosser's
files are within half a minute) and on files the kernel has not written back.
Every row has the peak resident size of both processes (wait4's rusage);
a second table their user and system CPU time.
"""

import argparse
import datetime
import hashlib
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEED = 11

# Messages of the *.MSG cases, messages of the JAM/Squish cases, rounds,
# whether the nodelist ten times the real one is compiled too.
# Sizes of the *.MSG cases, rounds, whether the nodelist ten times the real
# one is compiled too; `million`: the scan and the routes once more at
# 1,000,000 messages (written back only, two rounds), for the time per
# message from 1,000 to 1,000,000.
SIZES = {
    "smoke": dict(msgs=[200], rounds=1, big_nodelist=False, million=False),
    "quick": dict(msgs=[1000], rounds=5, big_nodelist=False, million=False),
    "medium": dict(msgs=[10000], rounds=3, big_nodelist=False, million=False),
    "large": dict(msgs=[1000, 10000, 100000], rounds=5, big_nodelist=True, million=False),
    "huge": dict(msgs=[1000, 10000, 100000], rounds=3, big_nodelist=True, million=True),
    # The rows at 1,000,000 alone (with --cases scan or route).
    "million": dict(msgs=[], rounds=2, big_nodelist=False, million=True),
}
MILLION = 1000000

# How a round prepares the files of a row before the timed run: "synced",
# written back to the disk first (sync); "dirty", straight after copying,
# with the kernel still holding them unwritten.
SYNCED, DIRTY = "synced", "dirty"


class BenchError(Exception):
    pass


class Skipped(Exception):
    """The test data is missing: nothing to measure (exit status 77)."""


class Sample:
    def __init__(self, seconds, rss_kib, user, system):
        self.seconds, self.rss_kib, self.user, self.system = seconds, rss_kib, user, system


SPAWN = None   # bench_spawn, next to the Bravik binary
FLOOR = None   # bench_floor, the same


def timed(argv, cwd):
    """Runs one whole process through bench_spawn: its wall time, peak
    resident size (KiB) and CPU times. A failing process ends the benchmark
    with its output."""
    output = tempfile.TemporaryFile()  # Bravik reports on the console
    with tempfile.NamedTemporaryFile("r", prefix="bench-result.") as result:
        subprocess.run([SPAWN, result.name] + argv, cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=output, stderr=subprocess.STDOUT, check=True)
        seconds, rss, code, user, system = result.read().split()
    if int(code) != 0:
        output.seek(0)
        raise BenchError("%s (in %s) ended with %s:\n%s" % (
            " ".join(argv), cwd, code, output.read().decode(errors="replace")[-2000:]))
    return Sample(float(seconds), int(rss), float(user), float(system))


def sh(*argv, cwd=None):
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def count_files(directory, suffix=""):
    with os.scandir(directory) as it:
        return sum(1 for e in it if e.is_file() and e.name.lower().endswith(suffix))


def outbound_packets(parent):
    """Packet files in the outbound `parent`/out and its zone directories."""
    found = []
    for name in sorted(os.listdir(parent)):
        if name == "out" or name.startswith("out."):
            for dirpath, _, files in os.walk(os.path.join(parent, name)):
                found += [os.path.join(dirpath, f) for f in sorted(files) if f.endswith("ut")]
    return found


def fresh(directory, *subdirs):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for s in subdirs:
        os.makedirs(os.path.join(directory, s))
    return directory


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


class Side:
    """One program of a row: how to prepare a round, the command, where it
    runs, and the check of its result after each round."""

    def __init__(self, argv, cwd, prepare=None, check=None):
        self.argv, self.cwd, self.prepare, self.check = argv, cwd, prepare, check


class Row:
    """One job: Bravik, and a peer doing the same work and/or a floor. The
    goal is (which, limit): the highest ratio of Bravik to "peer" or
    "floor", or for "time" the longest wall time of Bravik."""

    def __init__(self, case, size, unit, bravik, goal, peer=None, peer_name="-", floor=None,
                 floor_name="-", busy=False, modes=(SYNCED,), rounds=None, warm=True):
        self.case, self.size, self.unit, self.goal = case, size, unit, goal
        self.sides = {"b": bravik, "p": peer, "f": floor}
        self.names = {"p": peer_name, "f": floor_name}
        self.busy, self.modes, self.rounds, self.warm = busy, modes, rounds, warm
        self.samples = {(m, k): [] for m in modes for k in "bpf"}
        self.instructions = None
        self.hidden = False  # run for the input of later rows, not shown

    def get(self, key, mode=None):
        return self.samples.get((mode or self.modes[0], key), [])

    def ratio(self, key, mode=None):
        b, o = self.get("b", mode), self.get(key, mode)
        return median(b) / median(o) if b and o and median(o) > 0 else None


class BusyDisk:
    """Another process keeping the disk busy while a row runs: it writes
    and syncs 8 MB files in the work directory, one after another."""

    CODE = (
        "import os, sys\n"
        "path, block = os.path.join(sys.argv[1], 'busy.dat'), os.urandom(1 << 20)\n"
        "while True:\n"
        "    with open(path, 'wb') as f:\n"
        "        for _ in range(8):\n"
        "            f.write(block)\n"
        "        f.flush()\n"
        "        os.fsync(f.fileno())\n"
        "    os.remove(path)\n")

    def __init__(self, directory):
        self.proc = subprocess.Popen([sys.executable, "-c", self.CODE, directory])

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Suite:
    def __init__(self, args):
        self.args = args
        self.bravik = os.path.abspath(args.bravik)
        self.size = SIZES[args.size]
        self.rounds = args.rounds or self.size["rounds"]
        self.work = args.work
        self.data = args.data
        self.rows = []
        self.profiled = {}
        self.load = " ".join("%.1f" % v for v in os.getloadavg())
        self.have = {p: shutil.which(p) is not None for p in ("crashmail", "crashlist")}
        self.have["valgrind"] = shutil.which("valgrind") is not None
        nl_dir = os.path.join(self.data, "nodelist")
        lists = [os.path.join(nl_dir, f) for f in os.listdir(nl_dir)
                 if f.upper().startswith("NODELIST.")] if os.path.isdir(nl_dir) else []
        if not lists:
            raise Skipped("no NODELIST.* in %s (the route and nodelist cases need one), skipped" % nl_dir)
        self.nodelist = max(lists, key=os.path.getsize)
        self.nl = gen.Nodelist(self.nodelist)
        self.nets = gen.route_nets(self.nl, SEED)

    # -- inputs ---------------------------------------------------------
    def master_base(self, n):
        """The generated *.MSG base of n messages, kept in the cache between
        runs (it depends on the seed, the nodelist and the generator)."""
        with open(os.path.join(ROOT, "bench", "gen.py"), "rb") as f:
            key = hashlib.sha1(f.read() + self.nodelist.encode()).hexdigest()[:10]
        path = os.path.join(self.args.cache, "base-%d-%d-%s" % (SEED, n, key))
        if not os.path.isdir(path):
            log("generating %d messages" % n)
            tmp = path + ".tmp"
            shutil.rmtree(tmp, ignore_errors=True)
            gen.write_msg_base(tmp, n, self.nl, SEED)
            os.rename(tmp, path)
        return path

    def copy_base(self, master, target):
        shutil.rmtree(target, ignore_errors=True)
        sh("cp", "-a", master, target)

    # -- cases ----------------------------------------------------------
    def floor(self, *argv):
        return [FLOOR] + list(argv)

    def case_scan(self, n, master, rounds=None, warm=True):
        d = fresh(os.path.join(self.work, "scan-%d" % n))
        cfg = write(os.path.join(d, "bravik.cfg"), gen.scan_config(master, os.path.join(d, "scan.log")))

        def check():
            if not re.search(r"Messages scanned in .*: %d," % n, read(os.path.join(d, "scan.log"))):
                raise BenchError("scan: Bravik did not scan %d messages (see %s)" % (n, d))
            os.remove(os.path.join(d, "scan.log"))

        bravik = Side([self.bravik, "-c", cfg], d, check=check)
        floor = Side(self.floor("read", master), master)
        self.rows.append(Row("scan+match", n, n, bravik, ("floor", 1.5), floor=floor,
                             floor_name="read each file", rounds=rounds, warm=warm))

    def route_sides(self, n, master, kill, tag, durability="none"):
        """Bravik routing a fresh copy of the base, the messages deleted
        (ALWAYS) or kept (NEVER); the floor doing the same file work; the
        packets of the last round kept as the input of the unpack rows.
        Against a peer and a floor, which sync nothing, Bravik syncs
        nothing either (`Durability: none`); the Durability rows give what
        the default `batch` adds."""
        d = fresh(os.path.join(self.work, "route-%s-%d" % (tag, n)))
        b, f = os.path.join(d, "bravik"), os.path.join(d, "floor")
        cfg = write(os.path.join(d, "bravik.cfg"), "Durability: %s\n" % durability +
                    gen.route_config(os.path.join(b, "netmail"), os.path.join(b, "out"), self.nodelist,
                                     os.path.join(d, "bravik.ndl"), os.path.join(b, "route.log"),
                                     self.nets, kill=kill))
        packets = os.path.join(d, "packets")

        def prepare_b():
            fresh(b, "out")
            self.copy_base(master, os.path.join(b, "netmail"))

        def check_b():
            left = count_files(os.path.join(b, "netmail"))
            found = outbound_packets(b)
            if left != (0 if kill == "ALWAYS" else n) or not found:
                raise BenchError("route: Bravik left %d of %d messages, wrote %d packets (%s)" % (
                    left, n, len(found), b))
            shutil.rmtree(packets, ignore_errors=True)
            os.makedirs(packets)
            for i, p in enumerate(found):
                os.link(p, os.path.join(packets, "%08x.pkt" % (i + 1)))

        def prepare_f():
            fresh(f)
            self.copy_base(master, os.path.join(f, "netmail"))

        def check_f():
            left = count_files(os.path.join(f, "netmail"))
            if left != (0 if kill == "ALWAYS" else n):
                raise BenchError("route floor: left %d of %d messages (%s)" % (left, n, f))

        mode = "route-delete" if kill == "ALWAYS" else "route"
        bravik = Side([self.bravik, "-c", cfg], d, prepare_b, check_b)
        floor = Side(self.floor(mode, os.path.join(f, "netmail"), os.path.join(f, "out.pkt")), d,
                     prepare_f, check_f)
        return bravik, floor, packets

    def crashmail_scan(self, n, master):
        d = fresh(os.path.join(self.work, "crashmail-scan-%d" % n))
        c = os.path.join(d, "crashmail")
        prefs = write(os.path.join(d, "cm.prefs"), gen.crashmail_prefs(c, self.nets))

        def prepare_c():
            fresh(c, "in", "out", "tmp", "bad")
            self.copy_base(master, os.path.join(c, "netmail"))

        def check_c():
            if ("%d messages exported" % n) not in read(os.path.join(c, "cm.log")):
                raise BenchError("route: crashmail did not export %d messages (%s)" % (n, c))

        if not self.have["crashmail"]:
            return None
        return Side(["crashmail", "SETTINGS", prefs, "SCAN"], d, prepare_c, check_c)

    def case_route(self, n, master, rounds=None, warm=True, modes=(SYNCED, DIRTY)):
        kept_b, kept_f, _ = self.route_sides(n, master, "NEVER", "kept")
        del_b, del_f, packets = self.route_sides(n, master, "ALWAYS", "deleting")
        peer = self.crashmail_scan(n, master)
        common = dict(modes=modes, rounds=rounds, warm=warm)
        for busy in ([False, True] if self.args.busy else [False]):
            suffix = ", busy disk" if busy else ""
            self.rows.append(Row("route" + suffix, n, n, kept_b, ("peer", 0.8), peer=peer,
                                 peer_name="crashmail SCAN", floor=kept_f, floor_name="read, append",
                                 busy=busy, **common))
            self.rows.append(Row("route, deleting" + suffix, n, n, del_b, ("floor", 1.0),
                                 floor=del_f, floor_name="read, append, delete", busy=busy, **common))
        return packets

    def unpack_sides(self, n, packets, kind, durability="none", tag="peer"):
        d = fresh(os.path.join(self.work, "unpack-%s-%s-%s-%d" % (kind, tag, durability, n)))
        b = os.path.join(d, "bravik")
        jam = kind == "jam"
        temp = os.path.join(b, "temp")
        cfg = write(os.path.join(d, "bravik.cfg"), "Durability: %s\n" % durability +
                    gen.unpack_config(os.path.join(b, "out"),
                                      ("@" + os.path.join(temp, "netmail")) if jam else temp,
                                      os.path.join(b, "unpack.log")))
        route_dir = os.path.join(os.path.dirname(packets), "bravik")

        def prepare_b():
            # The outbound as the route case left it: zone directories too.
            fresh(b, "temp")
            for name in os.listdir(route_dir):
                if name == "out" or name.startswith("out."):
                    sh("cp", "-a", os.path.join(route_dir, name), os.path.join(b, name))

        def check_b():
            got = stored(temp, jam)
            if got != n or outbound_packets(b):
                raise BenchError("unpack: Bravik wrote %d of %d messages (%s)" % (got, n, b))

        return d, Side([self.bravik, "-c", cfg, "-u"], d, prepare_b, check_b)

    def case_unpack(self, n, packets, kind):
        """-u of the outbound the route case left, into a *.MSG or a JAM
        TempMail, next to crashmail tossing the same packets into a netmail
        area of the same kind, and (*.MSG) the floor storing each message
        with one open, write and close."""
        jam = kind == "jam"
        d, bravik = self.unpack_sides(n, packets, kind)
        c, f = os.path.join(d, "crashmail"), os.path.join(d, "floor")
        cm_netmail = os.path.join(c, "netmail")
        prefs = write(os.path.join(d, "cm.prefs"), gen.crashmail_prefs(
            c, netmail_kind="JAM" if jam else "MSG",
            netmail_path=os.path.join(cm_netmail, "netmail") if jam else cm_netmail))

        def prepare_c():
            fresh(c, "out", "tmp", "bad", "netmail")
            sh("cp", "-a", packets, os.path.join(c, "in"))

        def check_c():
            got = stored(cm_netmail, jam)
            if got != n:
                raise BenchError("unpack: crashmail tossed %d of %d messages (%s)" % (got, n, c))

        def prepare_f():
            # The packets of the route's last round, named once copied.
            fresh(f, "netmail")
            sh("cp", "-a", packets, os.path.join(f, "in"))
            floor.argv = self.floor("unpack", os.path.join(f, "netmail")) + [
                os.path.join(f, "in", p) for p in sorted(os.listdir(os.path.join(f, "in")))]

        def check_f():
            got = stored(os.path.join(f, "netmail"), False)
            if got != n:
                raise BenchError("unpack floor: stored %d of %d messages (%s)" % (got, n, f))

        peer = Side(["crashmail", "SETTINGS", prefs, "TOSS"], d, prepare_c, check_c) \
            if self.have["crashmail"] else None
        floor = None if jam else Side([], d, prepare_f, check_f)
        self.rows.append(Row("unpack -u into JAM" if jam else "unpack -u into *.MSG", n, n, bravik,
                             ("peer", 0.8), peer=peer,
                             peer_name="crashmail TOSS into JAM" if jam else "crashmail TOSS into *.MSG",
                             floor=floor, floor_name="-" if jam else "open, write, close", modes=(SYNCED, DIRTY)))

    def case_durability(self, n, master, packets):
        """Durability: batch (the default) against none, on written-back
        files: the deleting route and the unpack into *.MSG."""
        batch, _, _ = self.route_sides(n, master, "ALWAYS", "batch", durability="batch")
        none, _, _ = self.route_sides(n, master, "ALWAYS", "none")
        self.rows.append(Row("route, deleting, Durability: batch", n, n, batch, ("floor", 1.1),
                             floor=none, floor_name="Bravik, Durability: none"))
        _, batch = self.unpack_sides(n, packets, "msg", durability="batch", tag="durability")
        _, none = self.unpack_sides(n, packets, "msg", tag="durability")
        self.rows.append(Row("unpack -u into *.MSG, Durability: batch", n, n, batch, ("floor", 1.1),
                             floor=none, floor_name="Bravik, Durability: none"))

    def case_nodelist(self, path, label):
        d = fresh(os.path.join(self.work, "nodelist-" + re.sub(r"[^A-Za-z0-9.]+", "-", label)),
                  "bravik", "crashlist")
        name = os.path.basename(path)
        for sub in ("bravik", "crashlist"):
            os.symlink(path, os.path.join(d, sub, name))
        write(os.path.join(d, "crashlist", "cmnodelist.prefs"), name + "\n")
        bd, cd = os.path.join(d, "bravik"), os.path.join(d, "crashlist")
        index = os.path.join(bd, "bravik.ndl")
        cfg = write(os.path.join(bd, "bravik.cfg"),
                    gen.nodelist_config(name, "bravik.ndl", os.path.join(bd, "nl.log")))

        def no_index():
            for f in (index, os.path.join(cd, "cmnodelist.index")):
                if os.path.exists(f):
                    os.remove(f)

        def check_index():
            if not os.path.isfile(index):
                raise BenchError("nodelist: Bravik wrote no index (%s)" % bd)

        size = "%s %.1f MB" % (label, os.path.getsize(path) / 1e6)
        compile_b = Side([self.bravik, "-c", cfg], bd, no_index, check_index)
        compile_c = Side(["crashlist", cd], cd, no_index) if self.have["crashlist"] else None
        self.rows.append(Row("nodelist compile", size, None, compile_b, ("peer", 0.8), peer=compile_c,
                             peer_name="crashlist", floor=Side(self.floor("file", path), bd),
                             floor_name="read the nodelist"))
        # Start-up with the index as the last compile left it; the floor is
        # reading the index file.
        load_b = Side([self.bravik, "-c", cfg], bd, check=check_index)
        self.rows.append(Row("start-up, index kept", size, None, load_b, ("time", STARTUP_GOAL),
                             floor=Side(self.floor("file", index), bd), floor_name="read the index"))

    def case_hub(self):
        """A hub's run after each mailer event: 50 ScanDirs of empty *.MSG
        bases, each with a route group, the real nodelist with its index
        kept, an outbound with nothing to unpack."""
        d = fresh(os.path.join(self.work, "hub"), "out")
        log_file = os.path.join(d, "hub.log")
        cfg = write(os.path.join(d, "bravik.cfg"), gen.hub_config(
            d, self.nodelist, os.path.join(d, "hub.ndl"), log_file, self.nets))
        for i in range(gen.HUB_SCANDIRS):
            os.makedirs(os.path.join(d, "base%02d" % i))
        subprocess.run([self.bravik, "-c", cfg], cwd=d, check=True, stdout=subprocess.DEVNULL)

        def check():
            if not os.path.isfile(os.path.join(d, "hub.ndl")):
                raise BenchError("hub start-up: no index (%s)" % d)

        self.rows.append(Row("hub start-up, index kept", "50 ScanDirs, %s" % os.path.basename(self.nodelist),
                             None, Side([self.bravik, "-c", cfg], d, check=check), ("time", STARTUP_GOAL),
                             floor=Side(self.floor("file", os.path.join(d, "hub.ndl")), d),
                             floor_name="read the index"))

    # -- running --------------------------------------------------------
    def build_rows(self):
        """All rows in the order they run: a row's input (the packets of a
        route, an index) is made by the rows before it."""
        want = set(self.args.cases.split(",")) if self.args.cases else None
        on = lambda case: want is None or case in want
        for n in self.size["msgs"]:
            master = self.master_base(n)
            if on("scan"):
                self.case_scan(n, master)
            if on("route") or on("unpack") or on("durability"):
                start = len(self.rows)
                packets = self.case_route(n, master)
                if not on("route"):
                    # Only the packets are needed: the deleting route, once.
                    self.rows[start:] = [r for r in self.rows[start:] if r.case == "route, deleting"]
                    self.rows[start].hidden = True
            if on("unpack"):
                self.case_unpack(n, packets, "msg")
                self.case_unpack(n, packets, "jam")
            if on("durability"):
                self.case_durability(n, master, packets)
        if self.size["million"] and (on("scan") or on("route")):
            master = self.master_base(MILLION)
            if on("scan"):
                self.case_scan(MILLION, master, rounds=2)
            if on("route"):
                self.case_route(MILLION, master, rounds=2, warm=False, modes=(SYNCED,))
        if on("nodelist"):
            self.case_nodelist(self.nodelist, os.path.basename(self.nodelist))
            if self.size["big_nodelist"]:
                big = os.path.join(self.args.cache, "NODELIST.999")
                if not os.path.exists(big):
                    log("writing the nodelist ten times %s" % os.path.basename(self.nodelist))
                    gen.write_big_nodelist(self.nodelist, big + ".tmp")
                    os.rename(big + ".tmp", big)
                self.case_nodelist(os.path.abspath(big), "10 x " + os.path.basename(self.nodelist))
        if on("hub"):
            self.case_hub()

    def run_row(self, row):
        """One untimed round of each side (warm caches, an index in place),
        then the rounds: in each, every mode, Bravik and the other sides in
        turn."""
        busy = BusyDisk(self.work) if row.busy else None
        try:
            rounds = row.rounds or self.rounds
            for r in range(0 if row.warm else 1, rounds + 1):
                for mode in row.modes[:1] if r == 0 else row.modes:
                    for key in "bpf":
                        side = row.sides[key]
                        if side is None:
                            continue
                        if side.prepare:
                            side.prepare()
                        if mode == SYNCED:
                            sh("sync")
                        s = timed(side.argv, side.cwd)
                        if side.check:
                            side.check()
                        if r > 0:
                            row.samples[(mode, key)].append(s)
        finally:
            if busy:
                busy.stop()

    def run(self):
        self.build_rows()
        for row in self.rows:
            log("%-38s %s" % (row.case, row.size))
            self.run_row(row)
            self.profile(row)

    def profile(self, row):
        """With --callgrind: one more round of Bravik under callgrind; the
        instruction count per message (or per run) goes into the table."""
        if not self.args.callgrind or not self.have["valgrind"]:
            return
        side = row.sides["b"]
        if id(side) in self.profiled:  # two rows of the same Bravik run
            row.instructions = self.profiled[id(side)]
            return
        if side.prepare:
            side.prepare()
        name = re.sub(r"[^a-z0-9]+", "-", "%s %s" % (row.case.lower(), str(row.size).lower())).strip("-")
        out = os.path.join(self.args.profile_dir, "callgrind.%s.out" % name)
        timed(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + side.argv, side.cwd)
        if side.check:
            side.check()
        for line in read(out).splitlines():
            if line.startswith("summary:") or line.startswith("totals:"):
                row.instructions = int(line.split()[1])
        self.profiled[id(side)] = row.instructions
        annotated = subprocess.run(["callgrind_annotate", "--inclusive=no", out],
                                   capture_output=True, text=True).stdout
        write(out.replace(".out", ".txt"), annotated)


def stored(directory, jam):
    """Messages in a *.MSG directory, or in the JAM base `netmail` there."""
    if jam:
        index = os.path.join(directory, "netmail.jdx")
        return os.path.getsize(index) // 8 if os.path.exists(index) else 0
    return count_files(directory, ".msg")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def log(text):
    print("bench: " + text, file=sys.stderr, flush=True)


# -- the table -------------------------------------------------------------
def median(samples):
    return statistics.median(s.seconds for s in samples)


def spread(samples):
    """Half the range of the rounds, in percent of the median."""
    m = median(samples)
    times = [s.seconds for s in samples]
    return 0.0 if m == 0 else 50.0 * (max(times) - min(times)) / m


def fmt_time(samples):
    if not samples:
        return "-"
    m = median(samples)
    text = "%.1f ms" % (m * 1e3) if m < 1 else "%.2f s" % m
    return "%s ±%.0f%%" % (text, spread(samples))


def fmt_rss(samples):
    if not samples:
        return "-"
    kib = max(s.rss_kib for s in samples)
    return "%.1f MB" % (kib / 1024) if kib >= 1024 else "%d KB" % kib


def fmt_ratio(value):
    return "-" if value is None else "%.2f" % value


# The start-up rows: the longest wall time of a run.
STARTUP_GOAL = 0.005
# The time per message of the scan and of the route at every size: the
# largest within this factor of the smallest; the peak size at 1,000,000.
LINEAR_GOAL = 1.5
PEAK_GOAL_MB = 20


def goal(r):
    which, limit = r.goal
    if which == "time":
        b = r.get("b")
        return "< %d ms: %s" % (limit * 1e3, "-" if not b else "met" if median(b) < limit else "missed")
    value = r.ratio("p" if which == "peer" else "f")
    if value is None:
        return "%s <= %.2g: -" % (which, limit)
    return "%s <= %.2g: %s" % (which, limit, "met" if value <= limit else "missed")


def fmt_size(size):
    return "{:,}".format(size) if isinstance(size, int) else size


def table(rows, with_instructions):
    """The headline: written-back files where a row has them; the ratios of
    files not written back beside."""
    head = ["case", "size", "Bravik", "peer", "peer time", "/peer", "floor", "floor time", "/floor",
            "goal", "not written back: /peer", "/floor", "Bravik msg/s", "Bravik peak", "peer peak"]
    if with_instructions:
        head.append("Bravik instr/msg")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in rows:
        b = r.get("b")
        rate = "%.0f" % (r.unit / median(b)) if r.unit and b else "-"
        peer = r.names["p"] if r.sides["p"] or r.names["p"] == "-" else r.names["p"] + " (not installed)"
        dirty = DIRTY in r.modes
        cells = [r.case, fmt_size(r.size), fmt_time(b), peer, fmt_time(r.get("p")), fmt_ratio(r.ratio("p")),
                 r.names["f"], fmt_time(r.get("f")), fmt_ratio(r.ratio("f")), goal(r),
                 fmt_ratio(r.ratio("p", DIRTY)) if dirty else "-",
                 fmt_ratio(r.ratio("f", DIRTY)) if dirty else "-",
                 rate, fmt_rss(b), fmt_rss(r.get("p"))]
        if with_instructions:
            if r.instructions is None:
                cells.append("-")
            elif r.unit:
                cells.append("{:,}".format(r.instructions // r.unit))
            else:
                cells.append("{:,} per run".format(r.instructions))
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def linear_lines(rows):
    """The time per message of the scan and the routes (written back) at
    each size, the largest over the smallest, and the peak at the largest."""
    lines = []
    for case in ("scan+match", "route", "route, deleting"):
        found = sorted((r.size, median(r.get("b")) / r.unit, r) for r in rows
                       if r.case == case and r.unit and r.get("b"))
        if len(found) < 2:
            continue
        per = [t for _, t, _ in found]
        spread_ = max(per) / min(per)
        top = found[-1]
        peak = max(s.rss_kib for s in top[2].get("b")) / 1024
        text = ", ".join("%s: %.1f us" % (fmt_size(n), t * 1e6) for n, t, _ in found)
        lines.append("- %s, time per message: %s; largest / smallest %.2f (goal <= %.1f: %s); "
                     "peak at %s: %.1f MB%s" % (
                         case, text, spread_, LINEAR_GOAL, "met" if spread_ <= LINEAR_GOAL else "missed",
                         fmt_size(top[0]), peak,
                         " (goal < %d MB: %s)" % (PEAK_GOAL_MB, "met" if peak < PEAK_GOAL_MB else "missed")
                         if top[0] >= MILLION else ""))
    return lines


def cpu_table(rows):
    """Where the time goes: user and system CPU (medians) of each side;
    the rest of the wall time is waiting."""
    lines = ["| case | size | Bravik wall | user | system | peer user | peer system | floor user | floor system |",
             "|---|---|---|---|---|---|---|---|---|"]
    ms = lambda v: "%.1f ms" % (v * 1e3)
    for r in rows:
        if not r.get("b"):
            continue
        cells = [r.case, fmt_size(r.size), ms(median(r.get("b")))]
        for key in "bpf":
            got = r.get(key)
            cells += [ms(statistics.median(s.user for s in got)), ms(statistics.median(s.system for s in got))] \
                if got else ["-", "-"]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def describe(suite):
    def version(argv):
        try:
            out = subprocess.run(argv, capture_output=True, text=True, timeout=10).stdout
            return out.strip().splitlines()[0] if out.strip() else "?"
        except (OSError, subprocess.TimeoutExpired):
            return "not installed"
    git = subprocess.run(["git", "-C", ROOT, "describe", "--always", "--dirty"],
                         capture_output=True, text=True).stdout.strip() or "?"
    cm = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "crashmail"],
                        capture_output=True, text=True).stdout.strip() or "not installed"
    return [
        "Bravik benchmark, size %s, %d rounds per side (median ±half the range), seed %d" % (
            suite.args.size, suite.rounds, SEED),
        "",
        "- date: %s; commit %s; binary %s" % (
            datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), git, os.path.relpath(suite.bravik, ROOT)),
        "- machine: %s, %d CPUs, Python %s; crashmail %s" % (
            platform.platform(), os.cpu_count() or 0, platform.python_version(), cm),
        "- nodelist: %s; route: %d nets, each to its host" % (
            os.path.basename(suite.nodelist), len(suite.nets)),
        "- times are whole processes, warm page cache, on files written back first (sync) where "
        "a row writes its input afresh; /peer, /floor = Bravik / peer or floor (below 1: Bravik "
        "is faster); peak = largest resident size of the rounds",
        "- load average at the start: %s" % suite.load,
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size", default=os.environ.get("BENCH_SIZE", "quick"), choices=sorted(SIZES))
    ap.add_argument("--bravik", default=os.path.join(ROOT, "build", "bravik"))
    ap.add_argument("--rounds", type=int, default=0, help="rounds per side (default by size)")
    ap.add_argument("--data", default=os.environ.get("BRAVIK_DATA", os.path.join(ROOT, "..", "shared", "data")))
    ap.add_argument("--cache", default=None, help="where generated bases are kept between runs")
    ap.add_argument("--work", default=None, help="work directory (default: a temporary one, removed)")
    ap.add_argument("--out", default=os.path.join(ROOT, "bench", "results", "latest.md"))
    ap.add_argument("--cases", default=os.environ.get("BENCH_CASES", ""),
                    help="only these cases, comma-separated: scan,route,unpack,durability,nodelist,hub")
    ap.add_argument("--no-busy", dest="busy", action="store_false",
                    help="leave out the route row with a busy disk")
    ap.add_argument("--callgrind", action="store_true",
                    help="profile each Bravik case once more under callgrind")
    ap.add_argument("--profile-dir", default=os.path.join(ROOT, "bench", "results", "profile"))
    args = ap.parse_args()
    global SPAWN
    global FLOOR
    SPAWN = os.path.join(os.path.dirname(os.path.abspath(args.bravik)), "bench_spawn")
    FLOOR = os.path.join(os.path.dirname(os.path.abspath(args.bravik)), "bench_floor")
    for program in (args.bravik, SPAWN, FLOOR):
        if not os.access(program, os.X_OK):
            sys.exit("bench: no %s (build first)" % program)
    keep = args.work is not None
    args.work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="bravik-bench."))
    args.cache = os.path.abspath(args.cache or os.path.join(args.work, "cache"))
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.cache, exist_ok=True)
    if args.callgrind:
        os.makedirs(args.profile_dir, exist_ok=True)
    failure, suite = None, None
    try:
        suite = Suite(args)
        suite.run()
    except BenchError as e:
        failure = "bench: " + str(e)
    except Skipped as e:
        print("bench: " + str(e), file=sys.stderr)
        sys.exit(77)
    finally:
        if not keep:
            shutil.rmtree(args.work, ignore_errors=True)
    if failure:
        # The rows measured before the failure are still worth seeing.
        done = [r for r in suite.rows if r.get("b")] if suite else []
        if done:
            print(table([r for r in done if not r.hidden], args.callgrind), file=sys.stderr)
        sys.exit(failure)
    shown = [r for r in suite.rows if not r.hidden]
    text = "\n".join(describe(suite)) + "\n\n" + table(shown, args.callgrind) + "\n"
    linear = linear_lines(shown)
    if linear:
        text += "\n" + "\n".join(linear) + "\n"
    print(text)
    text += "\nCPU time of the same rounds:\n\n" + cpu_table(shown) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    write(args.out, text)


if __name__ == "__main__":
    main()
