#!/usr/bin/env python3
"""Writes one directory's files and the directory itself out to disk, and nothing else.

run.sh --busy calls it on the generated inbound and on each fresh copy of it before a timed
run, so that their writeback does not land in the run: sync(1) without names would also write
out the busy writer's gigabytes, and an fsync per file costs a flush of the disk's cache per
file (0.15 to 0.5 ms here, a minute and more for the 200,000 files of a full inbound).

So first the data of every file is written out and waited for with sync_file_range, which
commits no journal; then a marker file is created in the directory and flushed (fsync), which
commits the journal up to the marker and with it every earlier change: the files' allocations
and inodes and the directory's entries (on ext4 and other file systems with one ordered
journal). The marker is removed and the directory flushed. Files are taken in batches, so that
the disk gets many writes at once and the open descriptors stay well below the limit. Left
unwritten are the file system's own blocks that the journal holds (inode tables, directory
blocks: a few MiB for 10,000 tickets), which only a sync of the whole file system writes out.
"""

import ctypes
import os
import sys

SYNC_FILE_RANGE_WAIT_BEFORE = 1
SYNC_FILE_RANGE_WRITE = 2
SYNC_FILE_RANGE_WAIT_AFTER = 4
BATCH = 4096

libc = ctypes.CDLL(None, use_errno=True)
libc.sync_file_range.argtypes = [ctypes.c_int, ctypes.c_int64, ctypes.c_int64, ctypes.c_uint]


def sync_file_range(fd, flags, name):
    if libc.sync_file_range(fd, 0, 0, flags) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error), name)


def write_out(directory_fd, names):
    """Starts the writeback of every file of NAMES, then waits for each."""
    fds = []
    try:
        for name in names:
            fds.append(os.open(name, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=directory_fd))
            sync_file_range(fds[-1], SYNC_FILE_RANGE_WRITE, name)
        for fd, name in zip(fds, names):
            sync_file_range(fd, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                            | SYNC_FILE_RANGE_WAIT_AFTER, name)
    finally:
        for fd in fds:
            os.close(fd)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: flush_copy.py DIRECTORY")
    directory = sys.argv[1]
    directory_fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    with os.scandir(directory_fd) as entries:
        names = [entry.name for entry in entries if entry.is_file(follow_symlinks=False)]
    for start in range(0, len(names), BATCH):
        write_out(directory_fd, names[start:start + BATCH])

    marker = f".flush-copy-{os.getpid()}"
    fd = os.open(marker, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600, dir_fd=directory_fd)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
        os.unlink(marker, dir_fd=directory_fd)
    os.fsync(directory_fd)
    os.close(directory_fd)


if __name__ == "__main__":
    main()
