#!/usr/bin/env python3
"""What each Durability level costs: routing a *.MSG base into the outbound
and unpacking the outbound again into a *.MSG TempMail, at every level,
against `none` in the same run (medians of wall time over a few rounds; each
slot on a fresh copy written back with sync first).

    python3 bench/durability.py BRAVIK NODELIST [COUNT] [ROUNDS]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

LEVELS = ("none", "batch", "message")


def timed(argv, cwd):
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    bravik, nodelist = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    work = tempfile.mkdtemp(prefix="bravik-durability-")
    try:
        nl = gen.Nodelist(nodelist)
        nets = gen.route_nets(nl, 7)
        source = os.path.join(work, "source")
        gen.write_msg_base(source, count, nl, 7)
        times = {(job, level): [] for job in ("route", "unpack") for level in LEVELS}
        for _ in range(rounds):
            for level in LEVELS:
                run = os.path.join(work, "run")
                shutil.rmtree(run, ignore_errors=True)
                shutil.copytree(source, os.path.join(run, "net"))
                os.makedirs(os.path.join(run, "out"))
                head = "Durability: %s\n" % level
                with open(os.path.join(run, "route.cfg"), "w") as f:
                    f.write(head + gen.route_config("net", "out", nodelist, "idx.ndl", "bravik.log", nets))
                with open(os.path.join(run, "unpack.cfg"), "w") as f:
                    f.write(head + gen.unpack_config("out", "temp", "bravik.log"))
                times[("route", level)].append(timed([bravik, "-c", "route.cfg"], run))
                times[("unpack", level)].append(timed([bravik, "-c", "unpack.cfg", "-u"], run))
        print("| Job, %d messages | none | batch | message | batch / none | message / none |" % count)
        print("|---|---|---|---|---|---|")
        for job in ("route", "unpack"):
            med = {level: statistics.median(times[(job, level)]) for level in LEVELS}
            print("| %s | %.3f s | %.3f s | %.3f s | %.2f | %.2f |" % (
                job, med["none"], med["batch"], med["message"], med["batch"] / med["none"],
                med["message"] / med["none"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
