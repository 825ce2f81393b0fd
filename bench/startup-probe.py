#!/usr/bin/env python3
"""One timed copy for bench/startup.sh.

    startup-probe.py TARGET_FOLDER PROGRAM_NAME -- COMMAND...

Starts COMMAND and watches TARGET_FOLDER with inotify. Prints one line of JSON:
  first_byte  seconds from the start to the first write into a file of the folder
  closed      seconds to the first file of the folder written and closed
  exit        seconds to COMMAND's exit
  cpu_first   CPU seconds (user and system, all live threads) that the process named
              PROGRAM_NAME had spent when the first byte was seen; it is COMMAND
              itself or a process COMMAND started
  user, sys   COMMAND's own CPU seconds at its exit (its children not counted)
The program may go on after COMMAND has ended (steadfile-cmd returns at the job's end);
its pid is printed as program_pid for the caller to wait for.
"""
import ctypes
import ctypes.util
import json
import os
import select
import struct
import sys
import time

IN_MODIFY = 0x2
IN_CLOSE_WRITE = 0x8


def inotify(folder):
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if fd < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    if libc.inotify_add_watch(fd, folder.encode(), IN_MODIFY | IN_CLOSE_WRITE) < 0:
        raise OSError(ctypes.get_errno(), "inotify_add_watch " + folder)
    return fd


def events(fd):
    data = os.read(fd, 65536)
    at = 0
    while at + 16 <= len(data):
        _wd, mask, _cookie, length = struct.unpack_from("iIII", data, at)
        yield mask
        at += 16 + length


def children(pid):
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def find_program(pid, name):
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/comm" % p) as f:
                if f.read().strip() == name[:15]:
                    return p
        except OSError:
            continue
        todo += children(p)
    return None


def cpu_seconds(pid):
    # schedstat's first field is the thread's time on a CPU in ns: finer than the
    # clock ticks of /proc/PID/stat, which matter at this scale.
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
    except OSError:
        return None
    return total / 1e9


def main():
    folder, name = sys.argv[1], sys.argv[2]
    command = sys.argv[sys.argv.index("--") + 1:]
    fd = inotify(folder)
    start = time.monotonic()
    child = os.fork()
    if child == 0:
        try:
            devnull = os.open(os.devnull, os.O_RDWR)
            os.dup2(devnull, 0)
            os.dup2(devnull, 1)
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    first = closed = ended = None
    cpu_first = None
    program = None
    status = 0
    user = system = 0.0
    while ended is None or closed is None:
        if ended is None:
            pid, st, usage = os.wait4(child, os.WNOHANG)
            if pid == child:
                ended = time.monotonic() - start
                status, user, system = st, usage.ru_utime, usage.ru_stime
                if closed is None:
                    break
        if program is None:
            program = find_program(child, name)
        ready, _, _ = select.select([fd], [], [], 0.002)
        if not ready:
            continue
        now = time.monotonic() - start
        for mask in events(fd):
            if mask & IN_MODIFY and first is None:
                first = now
                if program:
                    cpu_first = cpu_seconds(program)
            if mask & IN_CLOSE_WRITE and closed is None:
                closed = now
    print(json.dumps({"first_byte": first, "closed": closed, "exit": ended, "cpu_first": cpu_first,
                      "user": user, "sys": system, "status": os.waitstatus_to_exitcode(status),
                      "program_pid": program}))


main()
