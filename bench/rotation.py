#!/usr/bin/env python3
"""Fast rotations under lorp -F: lines lost, the delay of a new file, descriptors.

    bench/rotation.py --lorp PATH [--quick] [--json FILE] [--keep DIR]

One log is written at RATE lines a second for SECONDS while it is rotated,
with lorp -F -s 1 -n +1 following it by name, once with inotify events and
once polling (---disable-inotify).  Rotations by rename + create every
2, 1, 0.5 and 0.2 s, with three writers:

  per-line  opens the name for each line (O_APPEND), closes it after;
  reopen    keeps one descriptor, opens the name again right after each
            rotation;
  late      keeps writing the old file for 0.3 s after each rotation, then
            opens the name again;

and real logrotate (create, compress, dateext) every second, with the
per-line writer, its own state file and configuration in the temporary
directory.

Figures, per run:
  lost      lines written that lorp never printed (it is given SETTLE
            seconds of silence after the last write to catch up);
  dup       lines printed more than once;
  order     lines printed after a line written later;
  delay     median time from the first write into a file created during the
            run to the arrival of that line on lorp's output, and how many
            of those first lines arrived at all;
  fds       the most descriptors lorp held (/proc/PID/fd, sampled every
            5 ms).
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

STYLES = ('per-line', 'reopen', 'late')
INTERVALS = (2.0, 1.0, 0.5, 0.2)
LATE = 0.3          # how long the late writer stays on the old file
LOGROTATE_EVERY = 1.0


def find_logrotate():
    path = shutil.which('logrotate')
    if path:
        return path
    for cand in ('/usr/sbin/logrotate', '/sbin/logrotate'):
        if os.access(cand, os.X_OK):
            return cand
    return None


class Follower:
    """lorp on the log, its output timestamped as it is read."""

    def __init__(self, lorp, log, polling, err_path):
        args = [lorp, '-F', '-s', '1', '-n', '+1']
        if polling:
            args.append('---disable-inotify')
        args.append(log)
        self.err = open(err_path, 'wb')
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE,
                                     stderr=self.err)
        self.arrivals = []      # (time, line) in output order
        self.last_output = time.monotonic()
        self.max_fds = 0
        self.lock = threading.Lock()
        self.stopping = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.sampler = threading.Thread(target=self._sample, daemon=True)
        self.reader.start()
        self.sampler.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        pending = b''
        while True:
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                break
            now = time.monotonic()
            pending += chunk
            *lines, pending = pending.split(b'\n')
            with self.lock:
                self.last_output = now
                for line in lines:
                    self.arrivals.append((now, line))

    def _sample(self):
        fd_dir = '/proc/%d/fd' % self.proc.pid
        while not self.stopping:
            try:
                n = len(os.listdir(fd_dir))
            except OSError:
                break
            self.max_fds = max(self.max_fds, n)
            time.sleep(0.005)

    def seen(self):
        with self.lock:
            return len(self.arrivals), self.last_output

    def stop(self):
        self.stopping = True
        self.sampler.join()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join()
        self.err.close()


class Writer:
    """Numbered lines into the log, noting which file each landed in."""

    def __init__(self, log, style):
        self.log = log
        self.style = style
        self.fd = -1 if style == 'per-line' else self._open()
        self.reopen_at = []     # times at which the late writer re-opens
        self.last_key = None    # (dev, ino) of the file of the last line
        # (seq, time of the write) of the first line of each file after the
        # first
        self.new_files = []
        self.written = 0

    def _open(self):
        # Without O_CREAT, as an application whose log is created by
        # logrotate: between the rename and the create the name is missing.
        while True:
            try:
                return os.open(self.log, os.O_WRONLY | os.O_APPEND)
            except FileNotFoundError:
                time.sleep(0.0002)

    def rotated(self, now):
        if self.style == 'reopen':
            os.close(self.fd)
            self.fd = self._open()
        elif self.style == 'late':
            self.reopen_at.append(now + LATE)

    def write(self, seq, now):
        while self.reopen_at and self.reopen_at[0] <= now:
            self.reopen_at.pop(0)
            os.close(self.fd)
            self.fd = self._open()
        fd = self._open() if self.style == 'per-line' else self.fd
        line = b'%08d %s\n' % (seq, b'x' * 50)
        wrote = time.monotonic()
        os.write(fd, line)
        st = os.fstat(fd)
        key = (st.st_dev, st.st_ino)
        # A file the writer had not written before.  Compared with the file
        # of the previous line, not with all earlier ones: a compressed-away
        # file's inode number comes back for a later file.
        if key != self.last_key:
            if self.last_key is not None:
                self.new_files.append((seq, wrote))
            self.last_key = key
        if self.style == 'per-line':
            os.close(fd)
        self.written = seq

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)


def logrotate_conf(log, dir_):
    conf = os.path.join(dir_, 'logrotate.conf')
    with open(conf, 'w') as f:
        # Seconds in the date, so that rotations a second apart do not
        # collide on one name.
        f.write('%s {\n  rotate 100000\n  create\n  compress\n  dateext\n'
                '  dateformat -%%Y%%m%%d-%%H%%M%%S\n  missingok\n}\n' % log)
    return conf


def one_run(lorp, polling, style, interval, logrotate, seconds, rate, settle,
            keep):
    dir_ = tempfile.mkdtemp(prefix='lorp-rot-')
    log = os.path.join(dir_, 'app.log')
    open(log, 'w').close()
    follower = Follower(lorp, log, polling, os.path.join(dir_, 'stderr'))
    time.sleep(0.3)     # lorp has opened the log and watches it
    writer = Writer(log, style)
    rotations = 0
    rotate_errors = []
    lr_threads = []
    conf = logrotate_conf(log, dir_) if logrotate else None
    state = os.path.join(dir_, 'state')

    def run_logrotate():
        r = subprocess.run([logrotate, '-f', '-s', state, conf],
                           capture_output=True, text=True)
        if r.returncode != 0:
            rotate_errors.append(r.stderr.strip())

    start = time.monotonic()
    next_rotation = start + interval
    total = int(seconds * rate)
    for seq in range(1, total + 1):
        due = start + (seq - 1) / rate
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        now = time.monotonic()
        if now >= next_rotation:
            rotations += 1
            next_rotation += interval
            if logrotate:
                t = threading.Thread(target=run_logrotate)
                t.start()
                lr_threads.append(t)
            else:
                os.rename(log, '%s.%d' % (log, rotations))
                os.close(os.open(log, os.O_WRONLY | os.O_CREAT | os.O_EXCL,
                                 0o644))
                writer.rotated(now)
        writer.write(seq, now)
    for t in lr_threads:
        t.join()
    writer.close()

    # Let lorp catch up: until every line is out, or SETTLE seconds without
    # any output (lorp re-checks a quiet name after 5 passes of 1 s).
    while True:
        n, last = follower.seen()
        if n >= total or time.monotonic() - last > settle:
            break
        time.sleep(0.05)
    follower.stop()

    arrival = {}
    dup = order = 0
    high = 0
    for t, line in follower.arrivals:
        try:
            seq = int(line.split(b' ', 1)[0])
        except ValueError:
            continue
        if seq in arrival:
            dup += 1
            continue
        arrival[seq] = t
        if seq < high:
            order += 1
        high = max(high, seq)
    lost = sum(1 for s in range(1, total + 1) if s not in arrival)
    delays = []
    new_files = 0
    for seq, wrote in writer.new_files:
        new_files += 1
        if seq in arrival:
            delays.append(arrival[seq] - wrote)
    with open(os.path.join(dir_, 'stderr'), 'rb') as f:
        err_lines = f.read().decode(errors='replace').splitlines()
    replaced = sum('has been replaced' in l for l in err_lines)
    if keep:
        dest = os.path.join(keep, '%s-%s-%s' % (
            'polling' if polling else 'events',
            'logrotate' if logrotate else style, interval))
        shutil.rmtree(dest, ignore_errors=True)
        shutil.copytree(dir_, dest)
    shutil.rmtree(dir_)
    return {
        'mode': 'polling' if polling else 'events',
        'style': 'logrotate' if logrotate else style,
        'interval': interval,
        'rotations': rotations,
        'rotate_errors': rotate_errors,
        'written': total,
        'lost': lost,
        'dup': dup,
        'order': order,
        'new_files': new_files,
        'arrived_first_lines': len(delays),
        'median_delay': statistics.median(delays) if delays else None,
        'max_fds': follower.max_fds,
        'replaced_messages': replaced,
        'stderr_lines': len(err_lines),
    }


def fmt_delay(r):
    if r['median_delay'] is None:
        return '- (0/%d)' % r['new_files']
    d = r['median_delay'] * 1000
    s = ('%.0f ms' % d) if d < 10000 else ('%.1f s' % (d / 1000))
    return '%s (%d/%d)' % (s, r['arrived_first_lines'], r['new_files'])


def table(results):
    out = ['Fast rotation: lost / dup / out of order, median delay of a new '
           "file's first line (first lines arrived / new files), most fds",
           '',
           '| writer | rotation every | events: lost/dup/order | delay | fds '
           '| polling: lost/dup/order | delay | fds |',
           '|---|---|---|---|---|---|---|---|']
    by_key = {}
    for r in results:
        by_key.setdefault((r['style'], r['interval']), {})[r['mode']] = r
    for (style, interval), modes in by_key.items():
        cells = ['%s' % style, '%g s' % interval]
        for mode in ('events', 'polling'):
            r = modes.get(mode)
            if r is None:
                cells += ['-', '-', '-']
                continue
            cells += ['%d/%d/%d of %d' % (r['lost'], r['dup'], r['order'],
                                          r['written']),
                      fmt_delay(r), '%d' % r['max_fds']]
        out.append('| ' + ' | '.join(cells) + ' |')
    errors = [r for r in results if r['rotate_errors']]
    for r in errors:
        out.append('logrotate errors (%s): %s' % (r['mode'],
                                                 r['rotate_errors'][0]))
    return '\n'.join(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--lorp', required=True)
    p.add_argument('--quick', action='store_true',
                   help='3 s runs and 3 s to catch up, to try the harness '
                   'out')
    p.add_argument('--seconds', type=float, default=10.0)
    p.add_argument('--rate', type=float, default=1000.0)
    p.add_argument('--settle', type=float, default=7.0)
    p.add_argument('--modes', default='events,polling')
    p.add_argument('--json', help='write every figure here')
    p.add_argument('--keep', help="keep each run's files (log, stderr) here")
    a = p.parse_args()
    seconds = 3.0 if a.quick else a.seconds
    settle = 3.0 if a.quick else a.settle
    logrotate = find_logrotate()
    runs = [(style, interval) for style in STYLES for interval in INTERVALS]
    runs.append(('logrotate', LOGROTATE_EVERY))
    results = []
    for mode in a.modes.split(','):
        for style, interval in runs:
            if style == 'logrotate' and not logrotate:
                print('rotation.py: no logrotate program: its row is '
                      'skipped', file=sys.stderr)
                continue
            print('  %s, %s every %g s' % (mode, style, interval),
                  file=sys.stderr)
            results.append(one_run(
                os.path.abspath(a.lorp), mode == 'polling',
                'per-line' if style == 'logrotate' else style, interval,
                logrotate if style == 'logrotate' else None, seconds, a.rate,
                settle, a.keep))
    if a.json:
        with open(a.json, 'w') as f:
            json.dump(results, f, indent=1)
    print(table(results))


if __name__ == '__main__':
    main()
