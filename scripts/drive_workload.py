#!/usr/bin/env python3
"""A random file workload on a mounted drive, shared by scripts/soak.sh and scripts/kill-test.sh.

  drive_workload.py run ROOT SECONDS SEED STATE     one worker in ROOT/ until SECONDS pass
  drive_workload.py check ROOT STATE                compare ROOT/ with what a killed worker left

A worker owns ROOT (its own folder on the drive) with four subfolders. It keeps in memory what
every file it made should hold, and mixes: create with random bytes, write at an offset, read
back and compare, truncate, rename across folders, delete, list and compare, fsync. Every
mismatch or unexpected error is printed as "MISMATCH ..." or "ERROR ..." on stdout.

At the end (time up, or the drive gone under it), the worker writes STATE: for each file its
expected bytes (hex SHA-256 and size), whether they were fsynced and not changed since, and the
one operation it was in when the drive went away (its names may be either way). `check` then
reads the drive after a remount: no name the worker finished making may be missing, no file
beyond the model may be present (but for the interrupted operation's), and each synced file
must read back exactly. It starts again from what the drive holds, so rounds chain.
"""
import errno
import hashlib
import collections
import json
import os
import random
import sys
import time

FOLDERS = ["a", "b", "c", "d"]
# Files a worker keeps at most, so a long run holds its disk use and listing size steady.
MOST_FILES = 300
# The names files get: some outside ASCII, some long, so the name records vary in size.
NAME_POOL = [f"{stem}-{i}" for i in range(150) for stem in ("f", "file", "déjà-vu", "名前", "x" * (1 + i % 120))]
# Errors that mean the drive went away under the worker (the daemon was killed), not a fault.
GONE = {errno.ENOTCONN, errno.ECONNABORTED, errno.ENODEV, errno.ENXIO}


def digest(data):
    return hashlib.sha256(data).hexdigest()


class Worker:
    def __init__(self, root, seed):
        self.root = root
        self.rng = random.Random(seed)
        self.files = {}  # relative path -> bytearray of the expected contents
        self.synced = set()  # relative paths whose bytes were fsynced and not changed since
        self.counts = {}
        self.problems = 0
        self.in_flight = []  # names the running operation may have left either way
        # The last operations on each file (size before -> after), printed with a mismatch so that
        # it can be reproduced.
        self.history = collections.defaultdict(lambda: collections.deque(maxlen=12))
        self.recent = collections.deque(maxlen=20)  # the same for all files of this worker
        self.step = 0

    def path(self, rel):
        return os.path.join(self.root, rel)

    def report(self, kind, text, rel=None):
        self.problems += 1
        print(f"{kind} {self.root}: {text}", flush=True)
        if rel is not None:
            for line in self.history[rel]:
                print(f"  this file: {line}", flush=True)
            for line in self.recent:
                print(f"  worker: {line}", flush=True)

    def note(self, rel, text):
        self.history[rel].append(f"#{self.step} {text}")
        self.recent.append(f"#{self.step} {rel}: {text}")

    def load(self):
        """The drive as it is now becomes the model (bytes read back; none counted as synced)."""
        for folder in FOLDERS:
            os.makedirs(self.path(folder), exist_ok=True)
            for name in os.listdir(self.path(folder)):
                rel = f"{folder}/{name}"
                with open(self.path(rel), "rb") as f:
                    self.files[rel] = bytearray(f.read())
        self.synced = set(self.files)

    def new_name(self):
        # From a fixed pool: every name ever made keeps its record for good, so fresh names
        # without end would grow the name list and the daemon's memory by design and hide a leak.
        while True:
            rel = f"{self.rng.choice(FOLDERS)}/{self.rng.choice(NAME_POOL)}"
            if rel not in self.files:
                return rel

    def random_bytes(self, most):
        return self.rng.randbytes(self.rng.randint(0, most))

    def pick(self):
        return self.rng.choice(sorted(self.files)) if self.files else None

    def changed(self, rel):
        self.synced.discard(rel)

    def op_create(self):
        if len(self.files) >= MOST_FILES:
            self.op_delete()
            return
        rel = self.new_name()
        data = self.random_bytes(96 * 1024)
        self.in_flight = [rel]
        with open(self.path(rel), "xb") as f:
            f.write(data)
        self.files[rel] = bytearray(data)
        self.history.pop(rel, None)
        self.note(rel, f"create {len(data)} bytes")
        self.changed(rel)

    def op_write(self):
        rel = self.pick()
        if rel is None:
            return
        model = self.files[rel]
        offset = self.rng.randint(0, len(model) + 8192)
        data = self.random_bytes(32 * 1024)
        self.in_flight = [rel]
        self.changed(rel)
        fd = os.open(self.path(rel), os.O_WRONLY)
        try:
            written = os.pwrite(fd, data, offset)
            parts = 1
            # A short write is allowed; a program writes the rest, as here. When the daemon is
            # killed between the kernel's parts of one write, the rest fails as the drive goes.
            while 0 < written < len(data):
                more = os.pwrite(fd, data[written:], offset + written)
                if more == 0:
                    break
                written += more
                parts += 1
        finally:
            os.close(fd)
        # An empty write stores nothing, past the end as well: it does not extend the file.
        end = max(len(model), offset + len(data)) if data else len(model)
        self.note(rel, f"write {len(data)} at {offset}: {len(model)} -> {end}, wrote {written} in {parts} calls")
        if parts > 1:
            print(f"note {self.root}: {rel}: a write of {len(data)} bytes at {offset} took {parts} calls", flush=True)
        if written != len(data):
            self.report("ERROR", f"{rel}: wrote {written} of {len(data)} bytes at {offset}", rel)
            data = data[:written]
        if not data:
            return
        if offset > len(model):
            model.extend(b"\0" * (offset - len(model)))
        model[offset : offset + len(data)] = data

    def op_read(self):
        rel = self.pick()
        if rel is None:
            return
        with open(self.path(rel), "rb") as f:
            got = f.read()
        if got != bytes(self.files[rel]):
            self.report("MISMATCH", f"{rel}: read {len(got)} bytes, expected {len(self.files[rel])} ({digest(got)[:12]} vs {digest(bytes(self.files[rel]))[:12]})", rel)
            self.files[rel] = bytearray(got)
        self.note(rel, f"read {len(got)}")

    def op_truncate(self):
        rel = self.pick()
        if rel is None:
            return
        model = self.files[rel]
        size = self.rng.randint(0, len(model) + 4096)
        self.in_flight = [rel]
        self.changed(rel)
        os.truncate(self.path(rel), size)
        self.note(rel, f"truncate {len(model)} -> {size}")
        if size > len(model):
            model.extend(b"\0" * (size - len(model)))
        else:
            del model[size:]

    def op_rename(self):
        rel = self.pick()
        if rel is None:
            return
        target = self.new_name()
        self.in_flight = [rel, target]
        os.rename(self.path(rel), self.path(target))
        self.files[target] = self.files.pop(rel)
        self.history[target] = self.history.pop(rel, collections.deque(maxlen=12))
        self.note(target, f"renamed from {rel}")
        if rel in self.synced:
            self.synced.discard(rel)
            self.synced.add(target)

    def op_delete(self):
        rel = self.pick()
        if rel is None or len(self.files) < 8:
            return
        self.in_flight = [rel]
        os.unlink(self.path(rel))
        del self.files[rel]
        self.history.pop(rel, None)
        self.recent.append(f"#{self.step} {rel}: deleted")
        self.synced.discard(rel)

    def op_list(self):
        for folder in FOLDERS:
            got = set(os.listdir(self.path(folder)))
            want = {rel.split("/", 1)[1] for rel in self.files if rel.startswith(folder + "/")}
            if got != want:
                self.report("MISMATCH", f"listing of {folder}: extra {sorted(got - want)[:3]}, missing {sorted(want - got)[:3]}")

    def op_sync(self):
        rel = self.pick()
        if rel is None:
            return
        fd = os.open(self.path(rel), os.O_RDWR)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
        self.note(rel, "fsync")
        self.synced.add(rel)

    OPS = [("create", 4), ("write", 5), ("read", 5), ("truncate", 2), ("rename", 2), ("delete", 2), ("list", 1), ("sync", 3)]

    def run(self, seconds):
        names = [name for name, weight in self.OPS for _ in range(weight)]
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            name = self.rng.choice(names)
            self.step += 1
            try:
                getattr(self, "op_" + name)()
                self.counts[name] = self.counts.get(name, 0) + 1
                self.in_flight = []
            except OSError as error:
                if error.errno in GONE:
                    return False
                self.report("ERROR", f"{name}: {error}")
                self.in_flight = []
                self.reload_after_error()
        return True

    def reload_after_error(self):
        """After an unexpected error the model may be off; take the drive as it is."""
        self.files.clear()
        self.synced.clear()
        try:
            self.load()
        except OSError:
            pass

    def state(self):
        return {
            "files": {rel: {"sha256": digest(bytes(data)), "size": len(data)} for rel, data in self.files.items()},
            "synced": sorted(self.synced),
            "in_flight": self.in_flight,
            "counts": self.counts,
            "problems": self.problems,
        }


def run(root, seconds, seed, state_path):
    worker = Worker(root, int(seed))
    try:
        worker.load()
    except OSError as error:
        if error.errno not in GONE:
            raise
        # Nothing was changed: the state of the round before still holds.
        print(f"worker {root}: 0 operations, drive gone before the start", flush=True)
        return 0
    completed = worker.run(float(seconds))
    with open(state_path, "w") as f:
        json.dump(worker.state(), f)
    total = sum(worker.counts.values())
    print(f"worker {root}: {total} operations {json.dumps(worker.counts, sort_keys=True)}, {worker.problems} problems, {'finished' if completed else 'drive gone'}", flush=True)
    return 1 if worker.problems else 0


def check(root, state_path):
    with open(state_path) as f:
        state = json.load(f)
    uncertain = set(state["in_flight"])
    problems = 0
    present = set()
    for folder in FOLDERS:
        folder_path = os.path.join(root, folder)
        if os.path.isdir(folder_path):
            present |= {f"{folder}/{name}" for name in os.listdir(folder_path)}
    for rel, expected in state["files"].items():
        if rel not in present:
            if rel not in uncertain:
                print(f"LOST {root}/{rel}: the name is gone")
                problems += 1
            continue
        if rel in state["synced"] and rel not in uncertain:
            with open(os.path.join(root, rel), "rb") as f:
                data = f.read()
            if digest(data) != expected["sha256"]:
                print(f"LOST {root}/{rel}: synced contents differ ({len(data)} bytes, expected {expected['size']})")
                problems += 1
    for rel in sorted(present - set(state["files"]) - uncertain):
        print(f"EXTRA {root}/{rel}: a name nobody finished making")
        problems += 1
    checked = len([rel for rel in state["synced"] if rel not in uncertain])
    print(f"checked {root}: {len(state['files'])} names, {checked} synced files, {len(uncertain)} uncertain, {problems} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "run":
        sys.exit(run(*sys.argv[2:]))
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(check(*sys.argv[2:]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
