#!/usr/bin/env python3
"""Keeps gigabytes of unwritten data (dirty page cache) on a file system, for run.sh --busy.

It writes one file, FILE, in buffered steps of 1 MiB whenever the machine's Dirty figure
(/proc/meminfo) is below the level it keeps: just under the kernel's background writeback
threshold (nr_dirty_background_threshold in /proc/vmstat), so that the data stays unwritten
rather than being written out as fast as it is made, but never below --at-least plus 128 MiB
and never above 3 GiB. Dirty plus Writeback stays 256 MiB below the point where the kernel
starts to throttle every process that writes (the mean of the background and the dirty
threshold); where that leaves no room for the level, it stops with status 3. A flush that takes
its data to disk (a syncfs by the program timed) is made good at once.

Bounds: the file never grows past --max-size (it goes on from its start instead), it writes
--max-written bytes in all at most, and it stops after --seconds, when the process --parent is
no longer its parent (the calling script ended however it ended), or on SIGTERM, SIGINT or
SIGHUP. FILE is removed when it stops, which drops its unwritten pages without writing them.
It prints one line with its level when it starts and one with the reason when it stops.
"""

import argparse
import os
import signal
import sys
import time

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB
# Steps of 1 MiB write the page cache at about 2 GB/s here, of 16 MiB at a fifth of that.
STEP = MIB
POLL_SECONDS = 0.02
# The thresholds follow the free memory; they are read again at this interval.
LIMITS_SECONDS = 0.5
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // KIB


def fields(path, names):
    """The first number after each name of NAMES in PATH (a /proc table)."""
    found = {}
    with open(path) as table:
        for line in table:
            parts = line.split()
            if parts and parts[0].rstrip(":") in names:
                found[parts[0].rstrip(":")] = int(parts[1])
    return found


def limits_kib(at_least_kib):
    """The level to keep and the ceiling of Dirty plus Writeback, in KiB."""
    vmstat = fields("/proc/vmstat", {"nr_dirty_background_threshold", "nr_dirty_threshold"})
    background = vmstat["nr_dirty_background_threshold"] * PAGE_KIB
    throttled = (background + vmstat["nr_dirty_threshold"] * PAGE_KIB) // 2
    ceiling = throttled - 256 * MIB // KIB
    level = min(3 * GIB // KIB, max(at_least_kib + 128 * MIB // KIB, background - 128 * MIB // KIB))
    return min(level, ceiling - STEP // KIB), ceiling


class Stop(Exception):
    pass


def stop(signum, _frame):
    raise Stop(f"signal {signal.Signals(signum).name}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--parent", type=int, required=True)
    parser.add_argument("--seconds", type=float, required=True)
    parser.add_argument("--at-least", type=int, default=2 * GIB // KIB, metavar="KIB",
                        help="the Dirty figure the caller waits for (default 2 GiB)")
    parser.add_argument("--max-size", type=int, default=4 * GIB, metavar="BYTES")
    parser.add_argument("--max-written", type=int, default=32 * GIB, metavar="BYTES")
    args = parser.parse_args()

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, stop)
    deadline = time.monotonic() + args.seconds
    level, ceiling = limits_kib(args.at_least)
    limits_read = time.monotonic()
    if level < args.at_least + 64 * MIB // KIB:
        print(f"busy_writer: Dirty + Writeback must stay below {ceiling // 1024} MiB here, no room"
              f" for {args.at_least // 1024} MiB of dirty data", flush=True)
        return 3
    free = os.statvfs(os.path.dirname(os.path.abspath(args.file)))
    if free.f_bavail * free.f_frsize < args.max_size + GIB:
        print(f"busy_writer: the file system needs {args.max_size // GIB + 1} GiB free",
              flush=True)
        return 3

    block = memoryview(os.urandom(STEP))
    fd = os.open(args.file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
    offset = written = 0
    status = 0
    print(f"busy_writer: keeps Dirty at {level // 1024} MiB, Dirty + Writeback below"
          f" {ceiling // 1024} MiB, in {args.file} of {args.max_size // MIB} MiB at most",
          flush=True)
    try:
        while True:
            if os.getppid() != args.parent:
                raise Stop("the calling script ended")
            now = time.monotonic()
            if now > deadline:
                raise Stop(f"{args.seconds:g} s are over")
            if now - limits_read > LIMITS_SECONDS:
                level, ceiling = limits_kib(args.at_least)
                limits_read = now
            memory = fields("/proc/meminfo", {"Dirty", "Writeback"})
            if memory["Dirty"] < level and memory["Dirty"] + memory["Writeback"] < ceiling:
                if written + STEP > args.max_written:
                    status = 1
                    raise Stop(f"it wrote its bound of {args.max_written // GIB} GiB")
                length = min(STEP, args.max_size - offset)
                os.pwrite(fd, block[:length], offset)
                offset = (offset + length) % args.max_size
                written += length
            else:
                time.sleep(POLL_SECONDS)
    except Stop as reason:
        print(f"busy_writer: stopped after {written // MIB} MiB written: {reason}", flush=True)
    finally:
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        os.close(fd)
        os.unlink(args.file)
    return status


if __name__ == "__main__":
    sys.exit(main())
