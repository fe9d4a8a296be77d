#!/usr/bin/env python3
"""The benchmark suite: Bravik run as a user runs it (the binary and a
configuration file) on generated netmail, next to a peer doing the same work
or a floor (the bare file reading) in the same run. Prints one table and
writes it to bench/results/latest.md. It reports; it never fails on speed,
only when a program fails or leaves a wrong result.

    bench/run.py [--size smoke|quick|large] [--bravik build/bravik] ...

Cases (see bench/README.md), each at every size:
  scan     *.MSG base, 50 mask groups that match nothing        floor: cat
  route    the same base routed to 10 hosts by nodelist masks  peer: crashmail SCAN
           (once more while another process keeps the disk busy)
  unpack   the outbound of the route case unpacked with -u     peer: crashmail TOSS
           into a *.MSG TempMail and into a JAM one             (into the same kind)
  nodelist compile of a nodelist, start-up with its index      peer: crashlist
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
SIZES = {
    "smoke": dict(msgs=[200], bases=200, rounds=1, big_nodelist=False),
    "quick": dict(msgs=[1000], bases=10000, rounds=5, big_nodelist=False),
    "medium": dict(msgs=[10000], bases=10000, rounds=3, big_nodelist=False),
    "large": dict(msgs=[1000, 10000, 100000], bases=10000, rounds=5, big_nodelist=True),
}


class BenchError(Exception):
    pass


class Skipped(Exception):
    """The test data is missing: nothing to measure (exit status 77)."""


class Sample:
    def __init__(self, seconds, rss_kib, user, system):
        self.seconds, self.rss_kib, self.user, self.system = seconds, rss_kib, user, system


SPAWN = None   # bench_spawn, next to the Bravik binary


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
    def __init__(self, case, size, unit, peer_name, bravik, peer, busy=False):
        self.case, self.size, self.unit, self.peer_name = case, size, unit, peer_name
        self.bravik, self.peer, self.busy = bravik, peer, busy
        self.b, self.p = [], []
        self.instructions = None
        self.hidden = False  # run for the input of later rows, not shown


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
    def case_scan(self, n, master):
        d = fresh(os.path.join(self.work, "scan-%d" % n))
        cfg = write(os.path.join(d, "bravik.cfg"), gen.scan_config(master, os.path.join(d, "scan.log")))

        def check():
            if not re.search(r"Messages scanned in .*: %d," % n, read(os.path.join(d, "scan.log"))):
                raise BenchError("scan: Bravik did not scan %d messages (see %s)" % (n, d))
            os.remove(os.path.join(d, "scan.log"))

        bravik = Side([self.bravik, "-c", cfg], d, check=check)
        floor = Side(["find", ".", "-name", "*.msg", "-exec", "cat", "{}", "+"], master)
        self.rows.append(Row("scan+match", n, n, "cat (floor)", bravik, floor))

    def case_route(self, n, master):
        d = fresh(os.path.join(self.work, "route-%d" % n))
        b, c = os.path.join(d, "bravik"), os.path.join(d, "crashmail")
        cfg = write(os.path.join(d, "bravik.cfg"), gen.route_config(
            os.path.join(b, "netmail"), os.path.join(b, "out"), self.nodelist,
            os.path.join(d, "bravik.ndl"), os.path.join(b, "route.log"), self.nets))
        prefs = write(os.path.join(d, "cm.prefs"), gen.crashmail_prefs(c, self.nets))
        packets = os.path.join(d, "packets")

        def prepare_b():
            fresh(b, "out")
            self.copy_base(master, os.path.join(b, "netmail"))

        def check_b():
            left = count_files(os.path.join(b, "netmail"))
            found = outbound_packets(b)
            if left or not found:
                raise BenchError("route: Bravik left %d messages, wrote %d packets (%s)" % (
                    left, len(found), b))
            # The packets of the last round are the input of the unpack case.
            shutil.rmtree(packets, ignore_errors=True)
            os.makedirs(packets)
            for i, p in enumerate(found):
                os.link(p, os.path.join(packets, "%08x.pkt" % (i + 1)))

        def prepare_c():
            fresh(c, "in", "out", "tmp", "bad")
            self.copy_base(master, os.path.join(c, "netmail"))

        def check_c():
            if ("%d messages exported" % n) not in read(os.path.join(c, "cm.log")):
                raise BenchError("route: crashmail did not export %d messages (%s)" % (n, c))

        bravik = Side([self.bravik, "-c", cfg], d, prepare_b, check_b)
        peer = None
        if self.have["crashmail"]:
            peer = Side(["crashmail", "SETTINGS", prefs, "SCAN"], d, prepare_c, check_c)
        self.rows.append(Row("route", n, n, "crashmail SCAN", bravik, peer))
        if self.args.busy:
            self.rows.append(Row("route, busy disk", n, n, "crashmail SCAN", bravik, peer, busy=True))
        return packets

    def case_unpack(self, n, packets, kind):
        """-u of the outbound the route case left, into a *.MSG or a JAM
        TempMail, next to crashmail tossing the same packets into a netmail
        area of the same kind."""
        d = fresh(os.path.join(self.work, "unpack-%s-%d" % (kind, n)))
        b, c = os.path.join(d, "bravik"), os.path.join(d, "crashmail")
        jam = kind == "jam"
        temp = os.path.join(b, "temp")
        cfg = write(os.path.join(d, "bravik.cfg"), gen.unpack_config(
            os.path.join(b, "out"), ("@" + os.path.join(temp, "netmail")) if jam else temp,
            os.path.join(b, "unpack.log")))
        cm_netmail = os.path.join(c, "netmail")
        prefs = write(os.path.join(d, "cm.prefs"), gen.crashmail_prefs(
            c, netmail_kind="JAM" if jam else "MSG",
            netmail_path=os.path.join(cm_netmail, "netmail") if jam else cm_netmail))
        route_dir = os.path.join(self.work, "route-%d" % n, "bravik")

        def stored(directory):
            if jam:
                index = os.path.join(directory, "netmail.jdx")
                return os.path.getsize(index) // 8 if os.path.exists(index) else 0
            return count_files(directory, ".msg")

        def prepare_b():
            # The outbound as the route case left it: zone directories too.
            fresh(b, "temp")
            for name in os.listdir(route_dir):
                if name == "out" or name.startswith("out."):
                    sh("cp", "-a", os.path.join(route_dir, name), os.path.join(b, name))

        def check_b():
            got = stored(temp)
            if got != n or outbound_packets(b):
                raise BenchError("unpack: Bravik wrote %d of %d messages (%s)" % (got, n, b))

        def prepare_c():
            fresh(c, "out", "tmp", "bad", "netmail")
            sh("cp", "-a", packets, os.path.join(c, "in"))

        def check_c():
            got = stored(cm_netmail)
            if got != n:
                raise BenchError("unpack: crashmail tossed %d of %d messages (%s)" % (got, n, c))

        bravik = Side([self.bravik, "-c", cfg, "-u"], d, prepare_b, check_b)
        peer = None
        if self.have["crashmail"]:
            peer = Side(["crashmail", "SETTINGS", prefs, "TOSS"], d, prepare_c, check_c)
        self.rows.append(Row("unpack -u into JAM" if jam else "unpack -u into *.MSG", n, n,
                             "crashmail TOSS into JAM" if jam else "crashmail TOSS into *.MSG", bravik, peer))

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
        self.rows.append(Row("nodelist compile", size, None, "crashlist", compile_b, compile_c))
        # Start-up with the index as the last compile left it; the floor is
        # reading the index file.
        load_b = Side([self.bravik, "-c", cfg], bd, check=check_index)
        self.rows.append(Row("start-up, index kept", size, None, "cat index (floor)", load_b,
                             Side(["cat", index], bd)))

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
            if on("route") or on("unpack"):
                packets = self.case_route(n, master)
                if not on("route"):
                    self.rows[-1].hidden = True
            if on("unpack"):
                self.case_unpack(n, packets, "msg")
                self.case_unpack(n, packets, "jam")
        if on("nodelist"):
            self.case_nodelist(self.nodelist, os.path.basename(self.nodelist))
            if self.size["big_nodelist"]:
                big = os.path.join(self.args.cache, "NODELIST.999")
                if not os.path.exists(big):
                    log("writing the nodelist ten times %s" % os.path.basename(self.nodelist))
                    gen.write_big_nodelist(self.nodelist, big + ".tmp")
                    os.rename(big + ".tmp", big)
                self.case_nodelist(os.path.abspath(big), "10 x " + os.path.basename(self.nodelist))

    def run_row(self, row):
        """One untimed round of each side (warm caches, an index in place),
        then the rounds, Bravik and the other side in turn."""
        sides = [(row.bravik, row.b)] + ([(row.peer, row.p)] if row.peer else [])
        busy = BusyDisk(self.work) if row.busy else None
        try:
            self.run_rounds(sides)
        finally:
            if busy:
                busy.stop()

    def run_rounds(self, sides):
        for r in range(self.rounds + 1):
            for side, samples in sides:
                if side.prepare:
                    side.prepare()
                s = timed(side.argv, side.cwd)
                if side.check:
                    side.check()
                if r > 0:
                    samples.append(s)

    def run(self):
        self.build_rows()
        for row in self.rows:
            log("%-22s %s" % (row.case, row.size))
            self.run_row(row)
            self.profile(row)

    def profile(self, row):
        """With --callgrind: one more round of Bravik under callgrind; the
        instruction count per message (or per run) goes into the table."""
        if not self.args.callgrind or not self.have["valgrind"]:
            return
        side = row.bravik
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


# The goals of the rows: the highest ratio Bravik / peer or floor, or for
# the start-up the longest wall time.
GOALS = {"scan+match": 1.5, "route": 1.0, "route, busy disk": 1.3, "unpack -u into *.MSG": 1.0,
         "unpack -u into JAM": 0.6, "nodelist compile": 0.8}
STARTUP_GOAL = 0.005


def goal(r):
    if r.case == "start-up, index kept":
        return "< %d ms: %s" % (STARTUP_GOAL * 1e3, "met" if median(r.b) < STARTUP_GOAL else "missed")
    if r.case not in GOALS or not r.p:
        return "-"
    return "<= %.1f: %s" % (GOALS[r.case], "met" if median(r.b) / median(r.p) <= GOALS[r.case] else "missed")


def table(rows, with_instructions):
    head = ["case", "size", "Bravik", "peer or floor", "peer/floor", "ratio", "goal", "Bravik msg/s",
            "Bravik peak", "peer peak"]
    if with_instructions:
        head.append("Bravik instr/msg")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in rows:
        ratio = "%.2f" % (median(r.b) / median(r.p)) if r.p and median(r.p) > 0 else "-"
        rate = "%.0f" % (r.unit / median(r.b)) if r.unit else "-"
        peer = r.peer_name if r.peer else r.peer_name + " (not installed)"
        cells = [r.case, "{:,}".format(r.size) if isinstance(r.size, int) else r.size,
                 fmt_time(r.b), peer, fmt_time(r.p), ratio, goal(r), rate, fmt_rss(r.b), fmt_rss(r.p)]
        if with_instructions:
            if r.instructions is None:
                cells.append("-")
            elif r.unit:
                cells.append("{:,}".format(r.instructions // r.unit))
            else:
                cells.append("{:,} per run".format(r.instructions))
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def cpu_table(rows):
    """Where Bravik's time goes: user and system CPU (medians), the rest of
    the wall time is waiting."""
    lines = ["| case | size | Bravik wall | user | system | peer user | peer system |",
             "|---|---|---|---|---|---|---|"]
    ms = lambda v: "%.1f ms" % (v * 1e3)
    for r in rows:
        if not r.b:
            continue
        cells = [r.case, "{:,}".format(r.size) if isinstance(r.size, int) else r.size,
                 ms(median(r.b)), ms(statistics.median(s.user for s in r.b)),
                 ms(statistics.median(s.system for s in r.b))]
        if r.p:
            cells += [ms(statistics.median(s.user for s in r.p)), ms(statistics.median(s.system for s in r.p))]
        else:
            cells += ["-", "-"]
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
        "- times are whole processes, warm page cache; ratio = Bravik / peer or floor "
        "(below 1: Bravik is faster); peak = largest resident size of the rounds",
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
                    help="only these cases, comma-separated: scan,route,unpack,nodelist")
    ap.add_argument("--no-busy", dest="busy", action="store_false",
                    help="leave out the route row with a busy disk")
    ap.add_argument("--callgrind", action="store_true",
                    help="profile each Bravik case once more under callgrind")
    ap.add_argument("--profile-dir", default=os.path.join(ROOT, "bench", "results", "profile"))
    args = ap.parse_args()
    global SPAWN
    SPAWN = os.path.join(os.path.dirname(os.path.abspath(args.bravik)), "bench_spawn")
    for program in (args.bravik, SPAWN):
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
        done = [r for r in suite.rows if r.b] if suite else []
        if done:
            print(table([r for r in done if not r.hidden], args.callgrind), file=sys.stderr)
        sys.exit(failure)
    shown = [r for r in suite.rows if not r.hidden]
    text = "\n".join(describe(suite)) + "\n\n" + table(shown, args.callgrind) + "\n"
    print(text)
    text += "\nCPU time of the same rounds:\n\n" + cpu_table(shown) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    write(args.out, text)


if __name__ == "__main__":
    main()
