#!/usr/bin/env python3
"""Start-up of the window program: time from exec to the window and to the page's first drawn
frame, and the memory of the program with its web processes once the page is drawn; the same
for the window loading an empty page (the web engine's own floor). Medians of several runs.

    bench/startup/startup_bench.py [--runs N] [--bin PATH]

Needs an X display (DISPLAY; scripts/services starts Xvfb) and the built program. Each mode gets
one throw-away HOME; a first run that creates the store is not counted.
"""
import argparse
import os
import selectors
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PHASES = ["context", "toolkit", "window-shown", "window-mapped", "setup", "page-attached",
          "page-committed", "page-loaded", "first-frame"]


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory_kib(pids):
    """Resident and proportional set sizes summed over the processes (shared pages counted once
    in the proportional figure), and the names of the processes."""
    rss = pss = 0
    names = []
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
            with open(f"/proc/{p}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            continue
    return rss, pss, names


def one_run(binary, home, empty, settle, timeout=60.0):
    env = dict(os.environ, HOME=home, ZORVA_STARTUP_TRACE="empty" if empty else "1")
    env.pop("XDG_DATA_HOME", None)
    env.pop("ZORVA_SHELL_TRACE", None)
    start = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)
    marks, seen = {}, {}
    sel = selectors.DefaultSelector()
    sel.register(proc.stderr, selectors.EVENT_READ)
    buf = b""
    try:
        while "first-frame" not in seen:
            if time.monotonic() - start > timeout:
                raise RuntimeError("no first frame within %.0f s" % timeout)
            if proc.poll() is not None:
                raise RuntimeError("the program ended with status %s" % proc.returncode)
            if not sel.select(timeout=0.5):
                continue
            chunk = os.read(proc.stderr.fileno(), 65536)
            now = time.monotonic()
            buf += chunk
            *lines, buf = buf.split(b"\n")
            for line in lines:
                parts = line.decode(errors="replace").split()
                if len(parts) == 3 and parts[0] == "startup":
                    marks[parts[1]] = float(parts[2])
                    seen[parts[1]] = (now - start) * 1000
        time.sleep(settle)
        rss, pss, names = memory_kib(descendants(proc.pid))
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        sel.close()
    return {"marks": marks, "seen": seen, "rss": rss, "pss": pss, "names": names}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--settle", type=float, default=1.5,
                    help="seconds after the first frame before the memory is read")
    ap.add_argument("--bin", default=os.path.join(root, os.environ.get("BUILD_DIR", "build"),
                                                  "src/shell/zorva-manager"))
    args = ap.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("DISPLAY is not set (start scripts/services and source its env)")
    if not os.access(args.bin, os.X_OK):
        sys.exit(f"{args.bin} is not built")

    # The two modes take turns, the order swapped each round, so a drift in the machine's speed
    # falls on both; each keeps its own HOME.
    modes = (("application page", False), ("empty page", True))
    homes = {mode: tempfile.mkdtemp(prefix="zorva-startup-bench-") for mode, _ in modes}
    results = {mode: [] for mode, _ in modes}
    load_before = os.getloadavg()[0]
    try:
        for mode, empty in modes:
            one_run(args.bin, homes[mode], empty, 0.2)  # creates the store and the web data
        for i in range(args.runs):
            for mode, empty in (modes if i % 2 == 0 else modes[::-1]):
                results[mode].append(one_run(args.bin, homes[mode], empty, args.settle))
    finally:
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)
    load_after = os.getloadavg()[0]

    med = lambda xs: statistics.median(xs) if xs else float("nan")
    print(f"start-up of {args.bin}, median of {args.runs} interleaved runs (ms after exec; "
          f"memory once drawn); load average {load_before:.1f} before, {load_after:.1f} after")
    for mode, runs in results.items():
        first = med([r["seen"]["first-frame"] for r in runs])
        window = med([r["seen"].get("window-mapped", float("nan")) for r in runs])
        rss = med([r["rss"] for r in runs]) / 1024
        pss = med([r["pss"] for r in runs]) / 1024
        print(f"\n{mode}: window {window:.0f} ms, first drawn frame {first:.0f} ms "
              f"(min {min(r['seen']['first-frame'] for r in runs):.0f}, "
              f"max {max(r['seen']['first-frame'] for r in runs):.0f}); "
              f"memory {rss:.0f} MiB resident, {pss:.0f} MiB proportional "
              f"({', '.join(sorted(set(runs[0]['names'])))})")
        print("  phases (ms since the program's main): " + ", ".join(
            f"{p} {med([r['marks'][p] for r in runs if p in r['marks']]):.0f}"
            for p in PHASES if any(p in r["marks"] for r in runs)))

    app, floor = results["application page"], results["empty page"]
    added = [a["seen"]["first-frame"] - b["seen"]["first-frame"] for a, b in zip(app, floor)]
    added_pss = [(a["pss"] - b["pss"]) / 1024 for a, b in zip(app, floor)]
    print(f"\nthe application page over the empty page, per round: first frame "
          f"+{med(added):.0f} ms (min {min(added):+.0f}, max {max(added):+.0f}), "
          f"proportional memory +{med(added_pss):.0f} MiB "
          f"(min {min(added_pss):+.0f}, max {max(added_pss):+.0f})")


if __name__ == "__main__":
    main()
