#!/usr/bin/env python3
"""Following quiet files: what lorp costs while nothing happens.

    bench/at_rest.py --lorp PATH [--base PATH] [--quick]
                     [--sizes LIST] [--modes LIST] [--intervals LIST]
                     [--warmup S] [--seconds S]
                     [--preload LIB --remote-rule RULE] [--remote-share F]
                     [--variants LIST] [--repeat K]
                     [--jobs N] [--watch-budget N] [--out DIR] [--json FILE]

For every number N of files (100, 1,000, 10,000, 20,000 and 50,000: the
last beyond this machine's hard limit of descriptors), every mode (-f, -F)
and every interval (-s 1, -s 0.1), lorp follows N empty files that no one
writes, its output in a regular file.  After WARMUP seconds (60: the first
minute, start-up and first passes included) its CPU time is taken over
SECONDS seconds (30) from /proc/PID/schedstat, with utime+stime beside it;
then its resident memory (VmRSS) and its descriptors.  Memory per followed
file is VmRSS less that of the same binary following one file, over N.

The same runs again with 1 % of the files (every hundredth, at least one)
in a directory that a fault library makes look remote: --preload names
the LD_PRELOAD library and --remote-rule its rule string (LORP_FAULT),
where {dir} stands for that directory's absolute path.  Next to them
runs the floor, bench/follower_stat.c: a program that opens those remote
files alone and fstats each every interval; for -F it also stats each
name every interval and reopens it every sixth, as following by name
needs (follower_stat -F).  The floor runs under the same library, whose
own cost per call then falls on both; the bare floor beside it (-f's,
without the library) is shown too.  The wait floor is the floor that
waits for the interval as a follower of the local files has to, in ppoll
on an inotify queue that watches them (follower_stat -e), rather than in
nanosleep.  "per wave" is the median over the repeats of lorp's CPU over
the floor's in the same wave.  Without --preload there is no remote
row of lorp, only the bare floor's.

Runs are made concurrently, in waves: the runs of one wave start together
and are measured over the same window, so a change of the machine's load
falls on all of them.  A run is asleep almost all the time, so running
them side by side changes little of what each one costs; what bounds a
wave is inotify's watches, which all processes of a user share (the
system's limit is in /proc/sys/fs/inotify/max_user_watches): a wave holds
at most --watch-budget watches (one per file an event-mode run follows)
and at most --jobs runs.  lorp, the earlier build (--base) and the floor
of one configuration always share a wave.

Even so a single run's figure moves by a third from one wave to the next
(where the scheduler puts it, what else evicts its memory while it
sleeps): --repeat K makes K runs of every configuration, each group in a
wave of its own where the budget allows, and the table shows the median
of each figure.  --variants local or remote makes only those rows.
"""

import argparse
import json
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (100, 1000, 10000, 20000, 50000)
QUICK_SIZES = (100, 1000)


def build(bindir):
    os.makedirs(bindir, exist_ok=True)
    src = os.path.join(HERE, 'follower_stat.c')
    out = os.path.join(bindir, 'follower_stat')
    if not os.path.exists(out) or os.path.getmtime(src) > os.path.getmtime(out):
        subprocess.run(['cc', '-O2', '-Wall', '-Wextra', '-o', out, src],
                       check=True)
    return out


def make_files(root, n, share):
    """N empty files under ROOT: l/K, and every hundredth (for a share of
    1 %) r/K instead.  Relative names, so that 50,000 of them fit on a
    command line.  Returns (all names, remote names)."""
    os.makedirs(os.path.join(root, 'l'), exist_ok=True)
    os.makedirs(os.path.join(root, 'r'), exist_ok=True)
    every = max(1, round(1 / share)) if share > 0 else 0
    n_remote = max(1, n // every) if every else 0
    names, remote = [], []
    for i in range(n):
        # The first of every hundred: at 20,000 files the last few find no
        # descriptor, and the remote ones should all have one.
        if every and len(remote) < n_remote and i % every == 0:
            name = 'r/%d' % i
            remote.append(name)
        else:
            name = 'l/%d' % i
        names.append(name)
        open(os.path.join(root, name), 'wb').close()
    return names, remote


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def cpu_sample(pid):
    """Run time in ns (schedstat) and utime+stime in clock ticks."""
    with open('/proc/%d/schedstat' % pid) as f:
        ns = int(f.read().split()[0])
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return ns, int(fields[11]) + int(fields[12])


def status_kib(pid, key):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith(key + ':'):
                return int(line.split()[1])
    return None


class Job:
    """One process of a wave."""

    def __init__(self, key, argv, cwd, env, files, watches, out_dir, rep=0):
        self.key = key          # (size, variant, mode, interval, who)
        self.rep = rep          # which of the --repeat runs
        self.argv = argv
        self.cwd = cwd
        self.env = env
        self.files = files      # how many files it follows
        self.watches = watches  # how many inotify watches it may take
        self.out_dir = out_dir
        self.proc = None
        self.result = {}

    def name(self):
        size, variant, mode, interval, who = self.key
        return '%s-%s-%s-%s-%s-%d' % (size, variant, mode, interval, who,
                                      self.rep)

    def start(self):
        base = os.path.join(self.out_dir, self.name())
        self.out = open(base + '.out', 'wb')
        self.err = open(base + '.err', 'wb')
        self.proc = subprocess.Popen(self.argv, cwd=self.cwd, env=self.env,
                                     stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=self.err,
                                     preexec_fn=raise_nofile)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.out.close()
        self.err.close()
        with open(self.err.name, 'rb') as f:
            self.result['stderr_lines'] = f.read().count(b'\n')


def run_wave(jobs, warmup, seconds):
    for j in jobs:
        j.start()
    time.sleep(warmup)
    t0 = time.monotonic()
    first = {}
    for j in jobs:
        if j.alive():
            first[j] = cpu_sample(j.proc.pid)
    time.sleep(seconds)
    t1 = time.monotonic()
    hz = os.sysconf('SC_CLK_TCK')
    for j in jobs:
        if j in first and j.alive():
            try:
                ns, ticks = cpu_sample(j.proc.pid)
                j.result.update({
                    'cpu_ms_per_s': (ns - first[j][0]) / 1e6 / (t1 - t0),
                    'ticks_ms_per_s': (ticks - first[j][1]) * 1000 / hz
                    / (t1 - t0),
                    'rss_kib': status_kib(j.proc.pid, 'VmRSS'),
                    'hwm_kib': status_kib(j.proc.pid, 'VmHWM'),
                    'fds': len(os.listdir('/proc/%d/fd' % j.proc.pid)),
                    'seconds': t1 - t0,
                })
            except OSError as e:
                j.result['error'] = str(e)
        else:
            j.result['error'] = 'exited early (status %s)' % j.proc.poll()
    for j in jobs:
        j.stop()


def pack(groups, budget, max_jobs):
    """First-fit of the groups (lists of jobs), largest first, into waves
    of at most BUDGET watches and MAX_JOBS jobs."""
    waves = []
    for g in sorted(groups, key=lambda g: -sum(j.watches for j in g)):
        w = sum(j.watches for j in g)
        for wave in waves:
            if (wave['watches'] + w <= budget
                    and len(wave['jobs']) + len(g) <= max_jobs):
                wave['jobs'] += g
                wave['watches'] += w
                break
        else:
            waves.append({'jobs': list(g), 'watches': w})
    return [wave['jobs'] for wave in waves]


def fmt(v, pattern):
    return '-' if v is None else pattern % v


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--lorp', required=True)
    p.add_argument('--base', help='an earlier lorp build, measured in the '
                   'same waves')
    p.add_argument('--quick', action='store_true',
                   help='100 and 1,000 files, 5 s of warm-up and 5 s '
                   'measured, to try the harness out')
    p.add_argument('--sizes', help='numbers of files, comma-separated '
                   '(default: %s)' % ','.join(map(str, SIZES)))
    p.add_argument('--modes', default='f,F', help='f, F or both')
    p.add_argument('--intervals', default='1,0.1')
    p.add_argument('--warmup', type=float, help='seconds before the '
                   'window (default: 60, quick: 5)')
    p.add_argument('--seconds', type=float, help='the measured window '
                   '(default: 30, quick: 5)')
    p.add_argument('--preload', help='the fault library (LD_PRELOAD) for '
                   'the remote rows')
    p.add_argument('--remote-rule', help='its LORP_FAULT rule string; {dir} '
                   'is the remote directory')
    p.add_argument('--remote-share', type=float, default=0.01)
    p.add_argument('--variants', default='local,remote',
                   help='local, remote or both')
    p.add_argument('--repeat', type=int, default=1,
                   help='runs of every configuration; the median is shown')
    p.add_argument('--jobs', type=int, default=24,
                   help='at most this many processes in a wave')
    p.add_argument('--watch-budget', type=int, default=100000,
                   help='at most this many inotify watches in a wave')
    p.add_argument('--bin', default=os.path.join(HERE, 'data', 'bin'))
    p.add_argument('--out', help='directory for the raw results and '
                   'at-rest.txt')
    p.add_argument('--json', help='write every figure here')
    a = p.parse_args()
    if bool(a.preload) != bool(a.remote_rule):
        p.error('--preload and --remote-rule go together')
    sizes = ([int(s) for s in a.sizes.split(',')] if a.sizes
             else list(QUICK_SIZES if a.quick else SIZES))
    warmup = a.warmup if a.warmup is not None else (5 if a.quick else 60)
    seconds = a.seconds if a.seconds is not None else (5 if a.quick else 30)
    modes = a.modes.split(',')
    intervals = a.intervals.split(',')
    floor = build(a.bin)
    lorp = os.path.abspath(a.lorp)
    base = os.path.abspath(a.base) if a.base else None
    binaries = [('lorp', lorp)] + ([('base', base)] if base else [])
    preload = os.path.abspath(a.preload) if a.preload else None
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    out = a.out or tempfile.mkdtemp(prefix='at-rest-')
    raw = os.path.join(out, 'at-rest')
    os.makedirs(raw, exist_ok=True)
    data = os.path.join(HERE, 'data')
    work = tempfile.mkdtemp(prefix='at-rest-',
                            dir=data if os.path.isdir(data) else None)

    chosen = a.variants.split(',')
    groups = []
    try:
        sets = {}
        for n in sizes:
            root = os.path.join(work, str(n))
            sets[n] = (root,) + make_files(root, n, a.remote_share)
        sets[1] = (os.path.join(work, '1'),) + make_files(
            os.path.join(work, '1'), 1, 0)
        for n in sizes:
            root, names, remote = sets[n]
            watches = min(n, hard) + 8
            local_list = os.path.join(root, 'local.list')
            far = set(remote)
            with open(local_list, 'w') as f:
                f.write(''.join(name + '\n' for name in names
                                if name not in far))
            variants = [('local', None)] if 'local' in chosen else []
            if preload and 'remote' in chosen:
                env = dict(os.environ, LD_PRELOAD=preload,
                           LORP_FAULT=a.remote_rule.replace(
                               '{dir}', os.path.join(root, 'r')))
                variants.append(('remote', env))
            for interval in intervals:
                for variant, env in variants:
                    for mode in modes:
                        groups.append([
                            Job((n, variant, mode, interval, who),
                                [path, '-' + mode, '-s', interval] + names,
                                root, env, n, watches, raw)
                            for who, path in binaries])
                        if variant == 'remote':
                            # The floor of this mode, under the same
                            # library, whose own cost per call then falls
                            # on both.
                            by_name = ['-F'] if mode == 'F' else []
                            groups[-1].append(Job(
                                (n, 'remote', 'floor-' + mode, interval,
                                 'floor'),
                                [floor] + by_name + [interval] + remote,
                                root, env, len(remote), 0, raw))
                            # The same, waiting as a follower of the local
                            # files must: on the reports of their watches.
                            groups[-1].append(Job(
                                (n, 'remote', 'wait-floor-' + mode,
                                 interval, 'floor'),
                                [floor] + by_name + ['-e', local_list,
                                                     interval] + remote,
                                root, env, len(remote),
                                len(names) - len(remote), raw))
                if remote:
                    groups[-1].append(Job(
                        (n, 'remote', 'floor', interval, 'floor'),
                        [floor, interval] + remote, root, None, len(remote),
                        0, raw))
        # One file, for the memory that does not depend on the files.
        root = sets[1][0]
        groups.append([Job((1, 'local', mode, '1', who),
                           [path, '-' + mode, 'l/0'], root, None, 1, 2, raw)
                       for who, path in binaries for mode in modes])
        # Each repeat is a group of its own, packed apart from the others
        # of its configuration as far as the budget lets the waves be few.
        groups = [[Job(j.key, j.argv, j.cwd, j.env, j.files, j.watches,
                       j.out_dir, k) for j in g]
                  for k in range(a.repeat) for g in groups]
        waves = []
        for k in range(a.repeat):
            waves += pack([g for g in groups if g[0].rep == k],
                          a.watch_budget, a.jobs)
        print('at rest: %d runs in %d waves of %g s: about %.0f s' % (
            sum(len(w) for w in waves), len(waves), warmup + seconds,
            len(waves) * (warmup + seconds + 1)), file=sys.stderr)
        load = [open('/proc/loadavg').read().split()[:3]]
        for k, wave in enumerate(waves, 1):
            print('  wave %d of %d: %s' % (
                k, len(waves), ', '.join(sorted({'%d files' % j.key[0]
                                                 for j in wave}))),
                  file=sys.stderr)
            run_wave(wave, warmup, seconds)
            load.append(open('/proc/loadavg').read().split()[:3])
    finally:
        shutil.rmtree(work, ignore_errors=True)

    results = {}
    for g in groups:
        for j in g:
            results.setdefault(j.key, []).append(dict(j.result, rep=j.rep))
    if a.json:
        with open(a.json, 'w') as f:
            json.dump([{'files': k[0], 'variant': k[1], 'mode': k[2],
                        'interval': k[3], 'who': k[4], **v}
                       for k, runs in results.items() for v in runs],
                      f, indent=1)
    text = table(results, sizes, modes, intervals, binaries, preload,
                 warmup, seconds, load)
    with open(os.path.join(out, 'at-rest.txt'), 'w') as f:
        f.write(text)
    sys.stdout.write(text)
    return 0


def table(results, sizes, modes, intervals, binaries, preload, warmup,
          seconds, load):
    def get(key, field):
        values = [r[field] for r in results.get(key, [])
                  if 'error' not in r and field in r]
        return statistics.median(values) if values else None

    def per_wave(key, other):
        """The median over the repeats of key's CPU over other's, each
        pair measured in the same wave."""
        theirs = {r['rep']: r['cpu_ms_per_s']
                  for r in results.get(other, []) if 'cpu_ms_per_s' in r}
        ratios = [r['cpu_ms_per_s'] / theirs[r['rep']]
                  for r in results.get(key, [])
                  if 'cpu_ms_per_s' in r and theirs.get(r['rep'])]
        return statistics.median(ratios) if ratios else None

    def failed(key):
        return next((r['error'] for r in results.get(key, [])
                     if 'error' in r), None)

    runs = max(len(v) for v in results.values())
    lines = ['Quiet files: CPU ms/s over %g s after %g s of following '
             '(schedstat), resident memory%s; load average %s at the start, '
             '%s at the end' % (seconds, warmup,
                                ', medians of %d runs' % runs
                                if runs > 1 else '',
                                ' '.join(load[0]), ' '.join(load[-1])),
             '']
    head = ('| files | where | options | lorp ms/s | before ms/s '
            '| floor ms/s | ratio (before) | goal | met '
            '| per wave (before) '
            '| wait floor ms/s | ratio to it (before) '
            '| bare floor ms/s | ratio to it (before) '
            '| RSS MiB (before) | KiB per file (before) | fds | stderr |')
    lines += [head, '|' + '---|' * 18]
    for n in sizes:
        for interval in intervals:
            for variant in ('local', 'remote'):
                for mode in modes:
                    key = (n, variant, mode, interval)
                    if key + ('lorp',) not in results:
                        continue
                    cpu = get(key + ('lorp',), 'cpu_ms_per_s')
                    before = get(key + ('base',), 'cpu_ms_per_s')
                    floor = ratio = bratio = None
                    bare = bare_ratio = bare_bratio = None
                    wave = bwave = wait = wratio = bwratio = None
                    if variant == 'local':
                        goal = '<= 0.1 ms/s'
                        met = None if cpu is None else cpu <= 0.1
                    else:
                        bare = get((n, 'remote', 'floor', interval, 'floor'),
                                   'cpu_ms_per_s')
                        floor = get((n, 'remote', 'floor-' + mode, interval,
                                     'floor'), 'cpu_ms_per_s')
                        if floor and cpu is not None:
                            ratio = cpu / floor
                        if floor and before is not None:
                            bratio = before / floor
                        if bare and cpu is not None:
                            bare_ratio = cpu / bare
                        if bare and before is not None:
                            bare_bratio = before / bare
                        floor_key = (n, 'remote', 'floor-' + mode, interval,
                                     'floor')
                        wave = per_wave(key + ('lorp',), floor_key)
                        bwave = per_wave(key + ('base',), floor_key)
                        wait = get((n, 'remote', 'wait-floor-' + mode,
                                    interval, 'floor'), 'cpu_ms_per_s')
                        if wait and cpu is not None:
                            wratio = cpu / wait
                        if wait and before is not None:
                            bwratio = before / wait
                        goal = '<= 1.25 x floor'
                        met = None if ratio is None else ratio <= 1.25
                    rss = {}
                    per_file = {}
                    for who, _ in binaries:
                        v = get(key + (who,), 'rss_kib')
                        ref = get((1, 'local', mode, '1', who), 'rss_kib')
                        rss[who] = None if v is None else v / 1024
                        per_file[who] = (None if v is None or ref is None
                                         else (v - ref) / n)
                    error = failed(key + ('lorp',))
                    with_before = (lambda v, b: fmt(v, '%.2f') + (
                        ' (%s)' % fmt(b, '%.2f') if before is not None
                        else ''))
                    lines.append('| %d | %s | -%s -s %s | %s | %s | %s | %s '
                                 '| %s | %s | %s | %s | %s | %s | %s | %s '
                                 '| %s | %s | %s |' % (
                                     n, variant, mode, interval,
                                     fmt(cpu, '%.2f'), fmt(before, '%.2f'),
                                     fmt(floor, '%.2f'),
                                     with_before (ratio, bratio),
                                     goal,
                                     'FAILED: ' + error if error
                                     else '-' if met is None
                                     else 'yes' if met else 'no',
                                     with_before (wave, bwave),
                                     fmt(wait, '%.2f'),
                                     with_before (wratio, bwratio),
                                     fmt(bare, '%.2f'),
                                     with_before (bare_ratio, bare_bratio),
                                     fmt(rss.get('lorp'), '%.1f') + (
                                         ' (%s)' % fmt(rss.get('base'), '%.1f')
                                         if 'base' in rss else ''),
                                     fmt(per_file.get('lorp'), '%.2f') + (
                                         ' (%s)' % fmt(per_file.get('base'),
                                                       '%.2f')
                                         if 'base' in per_file else ''),
                                     fmt(get(key + ('lorp',), 'fds'), '%d'),
                                     fmt(get(key + ('lorp',),
                                             'stderr_lines'), '%d')))
            if not preload:
                floor = get((n, 'remote', 'floor', interval, 'floor'),
                            'cpu_ms_per_s')
                if floor is not None:
                    lines.append('| %d | remote | floor alone, -s %s | - | - '
                                 '| - | - | (no --preload) | - | - | - | - '
                                 '| %.2f | - | - | - | - | - |' % (
                                     n, interval, floor))
    return '\n'.join(lines) + '\n'


if __name__ == '__main__':
    sys.exit(main())
