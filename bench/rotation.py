#!/usr/bin/env python3
"""Fast rotations under lorp -F: lines lost, the delay of a new file, descriptors.

    bench/rotation.py --lorp PATH [--base PATH] [--quick] [--rows LIST]
                      [--rounds N] [--json FILE] [--keep DIR]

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
directory.  These are the rows "files".

The rows "paths" change what leads to the file rather than the file alone,
all with the per-line writer, which writes through the followed name:

  link, target rotated   the name is a symbolic link l/log to t/t0 (an
                         absolute link, l and t side by side); t/t0 is
                         renamed to t/t0.rK and created again, every 0.2
                         and every 1 s;
  link re-pointed        l/log is re-pointed to a new empty file t/fK (a
                         new link renamed over it) every 0.2 s;
  dir moved, re-made     the name is d/log; d is renamed to d.K, made
                         again and d/log created, every 1 s;
  mv, create N ms later  rename + create every 1 s, the create 20 and 300
                         ms after the rename (the writer waits meanwhile).

The rows "polled" are real logrotate every second again, in the polling
mode alone, with lorp -F -s 0.1 and -F -s 1: the polling mode's own loss on
fast rotation (goal at -s 0.1: nothing lost).

The row "churn" follows l/log -> t/t0 while 1,000 entry changes a second
(create, rename, remove of other files) go on in l and as many in t, and
gives lorp's CPU time per second over the run.

Figures, per run:
  lost      lines written that lorp never printed (it is given SETTLE
            seconds of silence after the last write to catch up);
  dup       lines printed more than once;
  order     lines printed after a line written later;
  delay     median time from the first write into a file created during the
            run to the arrival of that line on lorp's output, and how many
            of those first lines arrived at all;
  fds       the most descriptors lorp held (/proc/PID/fd, sampled every
            5 ms);
  msgs      the lines lorp wrote to standard error, and how many of them
            said "has been replaced" (r), "has become inaccessible" (i),
            "has appeared" (a) or something else (o).

With --rounds N every run is made N times, the rounds outermost, and the
table gives the median of each figure over the rounds.  With --base, an
earlier build makes every run too, right after lorp in the same round; its
rows are marked "before".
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
CHURN_RATE = 1000   # entry changes a second in each churned directory


class Run:
    """One row: who writes, what a rotation does, and how often."""

    def __init__(self, label, writer, kind, interval, gap=0.0,
                 follow_interval=1.0, only_mode=None):
        self.label = label      # first column of the table
        self.writer = writer    # one of STYLES
        self.kind = kind        # plain, logrotate, target, repoint, dir
        self.interval = interval
        self.gap = gap          # seconds between a rename and the create
        self.follow_interval = follow_interval  # lorp's -s
        self.only_mode = only_mode  # events or polling, or None for both


def file_runs():
    runs = [Run(style, style, 'plain', interval)
            for style in STYLES for interval in INTERVALS]
    runs.append(Run('logrotate', 'per-line', 'logrotate', LOGROTATE_EVERY))
    return runs


def path_runs():
    return [
        Run('link, target rotated', 'per-line', 'target', 0.2),
        Run('link, target rotated', 'per-line', 'target', 1.0),
        Run('link re-pointed', 'per-line', 'repoint', 0.2),
        Run('dir moved, re-made', 'per-line', 'dir', 1.0),
        Run('mv, create 20 ms later', 'per-line', 'plain', 1.0, 0.02),
        Run('mv, create 300 ms later', 'per-line', 'plain', 1.0, 0.3),
    ]


def polled_runs():
    return [Run('logrotate, -s %g' % s, 'per-line', 'logrotate',
                LOGROTATE_EVERY, follow_interval=s, only_mode='polling')
            for s in (0.1, 1.0)]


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

    def __init__(self, lorp, log, polling, err_path, interval=1.0):
        args = [lorp, '-F', '-s', '%g' % interval, '-n', '+1']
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


def create(path):
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))


class Layout:
    """The followed name, what leads to it, and one rotation of it."""

    def __init__(self, dir_, kind, gap):
        self.kind = kind
        self.gap = gap
        if kind in ('target', 'repoint'):
            link_dir = os.path.join(dir_, 'l')
            self.target_dir = os.path.join(dir_, 't')
            os.mkdir(link_dir)
            os.mkdir(self.target_dir)
            self.name = os.path.join(link_dir, 'log')
            first = os.path.join(self.target_dir,
                                 't0' if kind == 'target' else 'f0')
            create(first)
            os.symlink(first, self.name)
        elif kind == 'dir':
            self.name = os.path.join(dir_, 'd', 'log')
            os.mkdir(os.path.dirname(self.name))
            create(self.name)
        else:
            self.name = os.path.join(dir_, 'app.log')
            create(self.name)

    def rotate(self, k):
        if self.kind == 'target':
            target = os.path.join(self.target_dir, 't0')
            os.rename(target, '%s.r%d' % (target, k))
            create(target)
        elif self.kind == 'repoint':
            # A new link renamed over the old one, as a deployment
            # re-points its "current" link: the name never goes missing.
            target = os.path.join(self.target_dir, 'f%d' % k)
            create(target)
            tmp = self.name + '.new'
            os.symlink(target, tmp)
            os.rename(tmp, self.name)
        elif self.kind == 'dir':
            d = os.path.dirname(self.name)
            os.rename(d, '%s.%d' % (d, k))
            os.mkdir(d)
            create(self.name)
        else:
            os.rename(self.name, '%s.%d' % (self.name, k))
            if self.gap:
                time.sleep(self.gap)
            create(self.name)


def message_kinds(err_lines):
    kinds = {'r': 0, 'i': 0, 'a': 0, 'o': 0}
    for line in err_lines:
        if 'has been replaced' in line:
            kinds['r'] += 1
        elif 'has become inaccessible' in line:
            kinds['i'] += 1
        elif 'has appeared' in line:
            kinds['a'] += 1
        else:
            kinds['o'] += 1
    return kinds


def one_run(lorp, polling, run, logrotate, seconds, rate, settle, keep):
    dir_ = tempfile.mkdtemp(prefix='lorp-rot-')
    layout = Layout(dir_, run.kind, run.gap)
    log = layout.name
    interval = run.interval
    follower = Follower(lorp, log, polling, os.path.join(dir_, 'stderr'),
                        run.follow_interval)
    time.sleep(0.3)     # lorp has opened the log and watches it
    writer = Writer(log, run.writer)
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
                layout.rotate(rotations)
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
    kinds = message_kinds(err_lines)
    if keep:
        dest = os.path.join(keep, '%s-%s-%s' % (
            'polling' if polling else 'events',
            ''.join(c if c.isalnum() else '-' for c in run.label), interval))
        shutil.rmtree(dest, ignore_errors=True)
        shutil.copytree(dir_, dest, symlinks=True)
    shutil.rmtree(dir_)
    return {
        'mode': 'polling' if polling else 'events',
        'style': run.label,
        'follow_interval': run.follow_interval,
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
        'replaced_messages': kinds['r'],
        'inaccessible_messages': kinds['i'],
        'appeared_messages': kinds['a'],
        'other_messages': kinds['o'],
        'stderr_lines': len(err_lines),
    }


def fmt_delay(r):
    if r['median_delay'] is None:
        return '- (0/%d)' % r['new_files']
    d = r['median_delay'] * 1000
    s = ('%.0f ms' % d) if d < 10000 else ('%.1f s' % (d / 1000))
    return '%s (%d/%d)' % (s, r['arrived_first_lines'], r['new_files'])


def fmt_msgs(r):
    kinds = ''.join('%s%d' % (k, r[name]) for k, name in (
        ('r', 'replaced_messages'), ('i', 'inaccessible_messages'),
        ('a', 'appeared_messages'), ('o', 'other_messages')) if r[name])
    return '%d (%s)' % (r['stderr_lines'], kinds) if kinds else '0'


COUNTS = ('written', 'lost', 'dup', 'order', 'new_files',
          'arrived_first_lines', 'max_fds', 'replaced_messages',
          'inaccessible_messages', 'appeared_messages', 'other_messages',
          'stderr_lines', 'rotations')


def median_of_rounds(rounds):
    """One result whose every figure is the median over the rounds."""
    if len(rounds) == 1:
        return rounds[0]
    r = dict(rounds[0])
    for key in COUNTS:
        r[key] = statistics.median_low(x[key] for x in rounds)
    delays = [x['median_delay'] for x in rounds
              if x['median_delay'] is not None]
    r['median_delay'] = statistics.median(delays) if delays else None
    r['rotate_errors'] = [e for x in rounds for e in x['rotate_errors']]
    return r


def table(results, rounds):
    over = ' (medians over %d rounds)' % rounds if rounds > 1 else ''
    out = ['Fast rotation: lost / dup / out of order, median delay of a new '
           "file's first line (first lines arrived / new files), most fds, "
           'lines on standard error (r: replaced, i: inaccessible, '
           'a: appeared, o: other)' + over,
           '',
           '| writer | rotation every | events: lost/dup/order | delay | fds '
           '| msgs | polling: lost/dup/order | delay | fds | msgs |',
           '|---|---|---|---|---|---|---|---|---|---|']
    by_key = {}
    for r in results:
        style = r['style'] if r.get('who', 'lorp') == 'lorp' else (
            'before: ' + r['style'])
        by_key.setdefault((style, r['interval']), {}).setdefault(
            r['mode'], []).append(r)
    for (style, interval), modes in by_key.items():
        cells = ['%s' % style, '%g s' % interval]
        for mode in ('events', 'polling'):
            if mode not in modes:
                cells += ['-', '-', '-', '-']
                continue
            r = median_of_rounds(modes[mode])
            cells += ['%d/%d/%d of %d' % (r['lost'], r['dup'], r['order'],
                                          r['written']),
                      fmt_delay(r), '%d' % r['max_fds'], fmt_msgs(r)]
        out.append('| ' + ' | '.join(cells) + ' |')
    errors = [r for r in results if r['rotate_errors']]
    for r in errors:
        out.append('logrotate errors (%s): %s' % (r['mode'],
                                                 r['rotate_errors'][0]))
    return '\n'.join(out)


def cpu_times(pid):
    """utime+stime (clock ticks) and the schedstat run time (ns) of PID."""
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    with open('/proc/%d/schedstat' % pid) as f:
        ns = int(f.read().split()[0])
    return int(fields[11]) + int(fields[12]), ns


def churn(dirs, rate, stop, counts):
    """RATE entry changes a second in each of DIRS until STOP is set:
    create, rename and remove of files no one follows."""
    start = time.monotonic()
    n = 0
    while not stop.is_set():
        due = start + n / rate
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        step, k = n % 3, n // 3
        for d in dirs:
            a = os.path.join(d, 'churn-%d' % k)
            b = os.path.join(d, 'churned-%d' % k)
            if step == 0:
                create(a)
            elif step == 1:
                os.rename(a, b)
            else:
                os.unlink(b)
        n += 1
    counts.append(n)
    counts.append(time.monotonic() - start)


def churn_run(lorp, polling, seconds, rate):
    """lorp -F on a link l/log -> t/t0 while l and t each see RATE unrelated
    entry changes a second: lorp's CPU, and whether the name still follows."""
    dir_ = tempfile.mkdtemp(prefix='lorp-churn-')
    layout = Layout(dir_, 'target', 0)
    with open(layout.name, 'ab') as f:
        f.write(b'start\n')
    follower = Follower(lorp, layout.name, polling,
                        os.path.join(dir_, 'stderr'))
    result = {'mode': 'polling' if polling else 'events', 'rate': rate,
              'seconds': seconds}
    deadline = time.monotonic() + 5
    while follower.seen()[0] < 1 and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.3)     # past the first pass of the loop
    stop = threading.Event()
    counts = []
    thread = threading.Thread(target=churn, daemon=True, args=(
        (os.path.dirname(layout.name), layout.target_dir), rate, stop, counts))
    ticks0, ns0 = cpu_times(follower.proc.pid)
    t0 = time.monotonic()
    thread.start()
    time.sleep(seconds)
    ticks1, ns1 = cpu_times(follower.proc.pid)
    t1 = time.monotonic()
    stop.set()
    thread.join()
    # The name must still be followed after the churn.
    with open(layout.name, 'ab') as f:
        wrote = time.monotonic()
        f.write(b'MARKER\n')
    deadline = wrote + 3
    while follower.seen()[0] < 2 and time.monotonic() < deadline:
        time.sleep(0.005)
    follower.stop()
    lines = [line for _, line in follower.arrivals]
    marker = [t for t, line in follower.arrivals if line == b'MARKER']
    with open(os.path.join(dir_, 'stderr'), 'rb') as f:
        err_lines = f.read().decode(errors='replace').splitlines()
    shutil.rmtree(dir_)
    hz = os.sysconf('SC_CLK_TCK')
    result.update({
        'cpu_ms_per_s': (ticks1 - ticks0) * 1000 / hz / (t1 - t0),
        'schedstat_ms_per_s': (ns1 - ns0) / 1e6 / (t1 - t0),
        'changes_per_s': counts[0] / counts[1] if counts[1] else 0,
        'marker_delay': marker[0] - wrote if marker else None,
        'output_ok': lines == [b'start', b'MARKER'],
        'stderr_lines': len(err_lines),
    })
    return result


def churn_table(results, rounds):
    over = ', medians over %d rounds' % rounds if rounds > 1 else ''
    r0 = results[0]
    out = ['Unrelated churn: -F -s 1 on l/log -> t/t0 while l and t each '
           'see %d entry changes a second (create, rename, remove of other '
           'files) for %g s: CPU ms/s from utime+stime (schedstat beside it), '
           'delay of a line appended after the churn%s'
           % (r0['rate'], r0['seconds'], over),
           '',
           '| mode | CPU ms/s | schedstat ms/s | changes/s per dir '
           '| line after the churn | other output |',
           '|---|---|---|---|---|---|']
    for mode in ('events', 'polling', 'before: events', 'before: polling'):
        rs = [r for r in results if r['mode'] == mode.split(': ')[-1]
              and (r.get('who', 'lorp') == 'base') == mode.startswith('b')]
        if not rs:
            continue
        delays = [r['marker_delay'] for r in rs
                  if r['marker_delay'] is not None]
        shown = ('%.0f ms (%d/%d)' % (statistics.median(delays) * 1000,
                                      len(delays), len(rs))
                 if delays else 'not shown (0/%d)' % len(rs))
        bad = sum(not r['output_ok'] or r['stderr_lines'] > 0 for r in rs)
        out.append('| %s | %.1f | %.1f | %.0f | %s | %s |' % (
            mode, statistics.median(r['cpu_ms_per_s'] for r in rs),
            statistics.median(r['schedstat_ms_per_s'] for r in rs),
            statistics.median(r['changes_per_s'] for r in rs), shown,
            'none' if not bad else 'in %d of %d runs' % (bad, len(rs))))
    return '\n'.join(out)


ROW_SETS = ('files', 'paths', 'polled', 'churn')


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--lorp', required=True)
    p.add_argument('--base', help='an earlier lorp build, run after lorp '
                   'in every round')
    p.add_argument('--quick', action='store_true',
                   help='3 s runs and 3 s to catch up, to try the harness '
                   'out')
    p.add_argument('--seconds', type=float, default=10.0)
    p.add_argument('--rate', type=float, default=1000.0)
    p.add_argument('--settle', type=float, default=7.0)
    p.add_argument('--modes', default='events,polling')
    p.add_argument('--rows', default=','.join(ROW_SETS),
                   help='comma-separated, from %s (default: all)'
                   % ' '.join(ROW_SETS))
    p.add_argument('--rounds', type=int, default=1,
                   help='make every run N times; the table gives medians')
    p.add_argument('--json', help='write every figure here')
    p.add_argument('--keep', help="keep each run's files (log, stderr) here")
    a = p.parse_args()
    rows = a.rows.split(',')
    for r in rows:
        if r not in ROW_SETS:
            p.error('unknown rows %r: choose from %s'
                    % (r, ' '.join(ROW_SETS)))
    seconds = 3.0 if a.quick else a.seconds
    settle = 3.0 if a.quick else a.settle
    logrotate = find_logrotate()
    runs = ((file_runs() if 'files' in rows else [])
            + (path_runs() if 'paths' in rows else [])
            + (polled_runs() if 'polled' in rows else []))
    if not logrotate and any(r.kind == 'logrotate' for r in runs):
        print('rotation.py: no logrotate program: its row is skipped',
              file=sys.stderr)
        runs = [r for r in runs if r.kind != 'logrotate']
    binaries = [('lorp', os.path.abspath(a.lorp))]
    if a.base:
        binaries.append(('base', os.path.abspath(a.base)))
    results = []
    churned = []
    for k in range(1, a.rounds + 1):
        for mode in a.modes.split(','):
            for run in runs:
                if run.only_mode and run.only_mode != mode:
                    continue
                for who, binary in binaries:
                    print('  round %d, %s, %s every %g s%s' % (
                        k, mode, run.label, run.interval,
                        '' if who == 'lorp' else ' (before)'),
                          file=sys.stderr)
                    r = one_run(binary, mode == 'polling', run,
                                logrotate if run.kind == 'logrotate'
                                else None, seconds, a.rate, settle,
                                a.keep and os.path.join(a.keep, who))
                    r['round'] = k
                    r['who'] = who
                    results.append(r)
            if 'churn' in rows:
                for who, binary in binaries:
                    print('  round %d, %s, unrelated churn%s' % (
                        k, mode, '' if who == 'lorp' else ' (before)'),
                          file=sys.stderr)
                    r = churn_run(binary, mode == 'polling', seconds,
                                  CHURN_RATE)
                    r['round'] = k
                    r['who'] = who
                    churned.append(r)
    if a.json:
        with open(a.json, 'w') as f:
            json.dump({'rotation': results, 'churn': churned}, f, indent=1)
    tables = []
    if results:
        tables.append(table(results, a.rounds))
    if churned:
        tables.append(churn_table(churned, a.rounds))
    print('\n\n'.join(tables))


if __name__ == '__main__':
    main()
