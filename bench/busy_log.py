#!/usr/bin/env python3
"""One busy log: lorp following a log that another process appends to,
next to the smallest followers that could do the same job, in interleaved
rounds; and lorp following quiet files in a directory full of unrelated
churn.  Prints one table of medians.  See bench/README.md."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = ['busy_log_probe', 'follower_wake', 'follower_holdoff',
            'follower_poll']

# (key, label, lines a second in all, lines per write, logs)
WRITERS = [
    ('1k', '1,000 lines/s', 1000, 1, 1),
    ('20k', '20,000 lines/s', 20000, 1, 1),
    ('100k', '100,000 lines/s', 100000, 1, 1),
    ('4k', '4 KiB writes (51 lines), 100,000 lines/s', 100000, 51, 1),
    ('10x1k', '10 logs at 1,000 lines/s each', 10000, 1, 10),
    ('100x1k', '100 logs at 1,000 lines/s each', 100000, 1, 100),
]

# Where the follower's output goes: a pipe, against floors that also
# watch their output's reader (as lorp must on a pipe), or a regular file,
# against the bare floors.
OUTPUTS = ('pipe', 'file')

# (key, label); the commands are made in followers().  Many logs are
# measured against the hold-off floor of as many files alone.
FOLLOWERS = [
    ('lorp', 'lorp -f'),
    ('wake', 'floor: copy after each wake-up'),
    ('holdoff', 'floor: hold off 1 ms while busy'),
    ('lorp_poll', 'lorp -f -s 0.01 ---disable-inotify'),
    ('poll', 'floor: poll every 10 ms'),
]
MANY_LOGS_FOLLOWERS = ('lorp', 'base', 'holdoff')
GOAL = 1.25

CHURN = [
    ('f', 'lorp -f -n 0, 100 files', ['-f', '-n', '0']),
    ('F', 'lorp -F -n 0, 100 files', ['-F', '-n', '0']),
    ('F_poll', 'lorp -F -n 0 ---disable-inotify, 100 files',
     ['-F', '-n', '0', '---disable-inotify']),
]


def build(bindir):
    os.makedirs(bindir, exist_ok=True)
    for prog in PROGRAMS:
        src = os.path.join(HERE, prog + '.c')
        out = os.path.join(bindir, prog)
        # The probe also includes the follower's start.
        newest = max(os.path.getmtime(src),
                     os.path.getmtime(os.path.join(HERE, 'follower_child.h')))
        if not os.path.exists(out) or newest > os.path.getmtime(out):
            subprocess.run(['cc', '-O2', '-Wall', '-Wextra', '-pthread',
                            '-o', out, src], check=True)


def followers(bindir, lorp, base, output):
    """The commands, for output to a pipe or a file; -q only matters with
    many logs, where headers would come between their lines."""
    w = ['-w'] if output == 'pipe' else []
    return {
        'lorp': [lorp, '-q', '-f'],
        'base': [base, '-q', '-f'],
        'base_poll': [base, '-f', '-s', '0.01', '---disable-inotify'],
        'wake': [os.path.join(bindir, 'follower_wake')] + w,
        'holdoff': [os.path.join(bindir, 'follower_holdoff')] + w,
        'lorp_poll': [lorp, '-f', '-s', '0.01', '---disable-inotify'],
        'poll': [os.path.join(bindir, 'follower_poll')] + w,
    }


def floor_labels(output):
    if output == 'pipe':
        return {'wake': 'floor: ppoll on the queue and its output, copy',
                'holdoff': 'floor: hold off 1 ms, watching its output',
                'poll': 'floor: poll every 10 ms, watching its output'}
    return {}


def probe(args):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True)
    if r.returncode != 0:
        return {'error': r.stderr.strip() or 'status %d' % r.returncode}
    return json.loads(r.stdout)


def median(runs, key):
    values = [r[key] for r in runs if 'error' not in r]
    return statistics.median(values) if values else None


def fmt(v, pattern):
    return '-' if v is None else pattern % v


def verdict(checks):
    if any(c is None for c in checks):
        return 'no'
    return 'yes' if all(checks) else 'no'


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--lorp', required=True, help='the lorp binary')
    ap.add_argument('--bin', default=os.path.join(HERE, 'data', 'bin'),
                    help='where the C helpers are compiled')
    ap.add_argument('--out', default=None,
                    help='directory for the raw results and busy-log.txt')
    ap.add_argument('--base', default=None,
                    help='a second lorp binary (an earlier build), measured '
                    'in the same rounds')
    ap.add_argument('--rounds', type=int, default=3)
    ap.add_argument('--seconds', type=float, default=2.5,
                    help='length of the writer\'s window')
    ap.add_argument('--churn-seconds', type=float, default=5.0)
    ap.add_argument('--only', default='log,churn',
                    help='log, churn or both (comma-separated)')
    ap.add_argument('--writers', default=','.join(w[0] for w in WRITERS),
                    help='comma-separated, from %s (default: all)'
                    % ' '.join(w[0] for w in WRITERS))
    ap.add_argument('--outputs', default=','.join(OUTPUTS),
                    help='pipe, file or both (comma-separated)')
    a = ap.parse_args()

    build(a.bin)
    probe_bin = os.path.join(a.bin, 'busy_log_probe')
    base = os.path.abspath(a.base) if a.base else None
    writers = [w for w in WRITERS if w[0] in a.writers.split(',')]
    outputs = [o for o in OUTPUTS if o in a.outputs.split(',')]
    if not writers or not outputs:
        ap.error('no writer or no output chosen')
    measured = list(FOLLOWERS)
    if base:
        measured[1:1] = [('base', 'before: lorp -f')]
        measured.append(('base_poll', 'before: lorp -f -s 0.01 polling'))

    def measured_for(writer, output):
        names = floor_labels(output)
        return [(key, names.get(key, label)) for key, label in measured
                if writer[4] == 1 or key in MANY_LOGS_FOLLOWERS]
    out = a.out or tempfile.mkdtemp(prefix='busy-log-')
    raw = os.path.join(out, 'busy-log')
    os.makedirs(raw, exist_ok=True)
    work = tempfile.mkdtemp(prefix='busy-log-', dir=os.path.join(HERE, 'data')
                            if os.path.isdir(os.path.join(HERE, 'data'))
                            else None)
    only = a.only.split(',')
    # (key, label, binary, options)
    churners = [(key, label, os.path.abspath(a.lorp), opts)
                for key, label, opts in CHURN]
    if base:
        churners += [('base_' + key, 'before: ' + label, base, opts)
                     for key, label, opts in CHURN if 'inotify' not in label]
    log_runs = {}
    churn_runs = {}
    try:
        # Rounds outermost, so that a change of the machine's load falls on
        # every follower and every writer alike.
        for rnd in range(1, a.rounds + 1):
            if 'log' in only:
                for writer in writers:
                    wkey, wlabel, rate, per_write, logs = writer
                    for output in outputs:
                        cmds = followers(a.bin, os.path.abspath(a.lorp), base,
                                         output)
                        to_file = (['-o', os.path.join(work, 'output')]
                                   if output == 'file' else [])
                        for key, flabel in measured_for(writer, output):
                            print('busy log, round %d of %d: %s, to a %s, %s'
                                  % (rnd, a.rounds, wlabel, output, flabel),
                                  file=sys.stderr)
                            res = probe([probe_bin, 'log'] + to_file
                                        + ['-n', str(logs), str(a.seconds),
                                           str(rate), str(per_write),
                                           os.path.join(work, 'busy.log'),
                                           '--'] + cmds[key])
                            if 'error' in res:
                                print('  ' + res['error'], file=sys.stderr)
                            log_runs.setdefault((wkey, output, key),
                                                []).append(res)
                            with open(os.path.join(
                                    raw, 'log-%s-%s-%s-%d.json' % (
                                        wkey, output, key, rnd)), 'w') as f:
                                json.dump(res, f)
            if 'churn' in only:
                for key, label, binary, opts in churners:
                    print('churn, round %d of %d: %s' % (rnd, a.rounds, label),
                          file=sys.stderr)
                    d = os.path.join(work, 'churn')
                    shutil.rmtree(d, ignore_errors=True)
                    os.makedirs(d)
                    res = probe([probe_bin, 'churn', str(a.churn_seconds),
                                 '5000', '100', d, '--', binary] + opts)
                    if 'error' in res:
                        print('  ' + res['error'], file=sys.stderr)
                    churn_runs.setdefault(key, []).append(res)
                    with open(os.path.join(raw, 'churn-%s-%d.json' % (
                            key, rnd)), 'w') as f:
                        json.dump(res, f)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    lines = []
    if log_runs:
        lines.append('One busy log: medians of %d rounds, %.1f s of writes '
                     'each' % (a.rounds, a.seconds))
        row = '%-42s %-6s %-48s %9s %10s %8s %8s %6s  %-38s %s'
        lines.append(row % ('writes', 'output', 'follower', 'CPU ms/s',
                            'wake-ups/s', 'median', 'p99', 'ratio', 'goal',
                            'met'))
        for writer in writers:
            wkey, wlabel, rate, per_write, logs = writer
            for output in outputs:
                here = measured_for(writer, output)
                m = {key: {k: median(log_runs[(wkey, output, key)], k)
                           for k in ('cpu_ms_per_s', 'wakeups_per_s',
                                     'latency_median_ms', 'latency_p99_ms')}
                     for key, _ in here}
                failed = {key: [r['error']
                                for r in log_runs[(wkey, output, key)]
                                if 'error' in r] for key, _ in here}
                floor = ('wake' if rate == 1000 and per_write == 1
                         and logs == 1 else 'holdoff')
                for n, (key, flabel) in enumerate(here):
                    v = m[key]
                    ratio = goal = met = '-'
                    cpu = v['cpu_ms_per_s']
                    if key in ('lorp', 'base'):
                        f = m[floor]['cpu_ms_per_s']
                        r = cpu / f if cpu is not None and f else None
                        ratio = fmt(r, '%.2f')
                        med_goal = 0.2 if floor == 'wake' else 1.0
                        goal = ('CPU <= %g x %s, median < %g ms, p99 < 5 ms'
                                % (GOAL, 'wake' if floor == 'wake'
                                   else 'hold-off', med_goal))
                        med, p99 = v['latency_median_ms'], v['latency_p99_ms']
                        met = verdict([r is not None and r <= GOAL,
                                       med is not None and med < med_goal,
                                       p99 is not None and p99 < 5])
                    elif key in ('lorp_poll', 'base_poll'):
                        f = m['poll']['cpu_ms_per_s']
                        r = cpu / f if cpu is not None and f else None
                        ratio = fmt(r, '%.2f')
                        goal = 'CPU <= %g x 10 ms poller' % GOAL
                        met = verdict([r is not None and r <= GOAL])
                    if key.startswith('base'):
                        goal, met = '(earlier build)', '-'
                    if failed[key]:
                        met = 'FAILED: ' + failed[key][0]
                    lines.append(row % (
                        wlabel if n == 0 and output == outputs[0] else '',
                        output if n == 0 else '', flabel,
                        fmt(cpu, '%.1f'), fmt(v['wakeups_per_s'], '%.0f'),
                        fmt(v['latency_median_ms'], '%.2f ms'),
                        fmt(v['latency_p99_ms'], '%.2f ms'), ratio, goal,
                        met))
    if churn_runs:
        lines.append('')
        lines.append('Unrelated churn: 5,000 create+unlink a second beside '
                     '100 followed files, %.0f s, medians of %d rounds' % (
                         a.churn_seconds, a.rounds))
        lines.append('%-50s %9s %10s %8s  %-20s %s' % (
            'follower', 'CPU ms/s', 'wake-ups/s', 'core', 'goal', 'met'))
        for key, label, _, _ in churners:
            runs = churn_runs[key]
            cpu = median(runs, 'cpu_ms_per_s')
            wake = median(runs, 'wakeups_per_s')
            errors = [r['error'] for r in runs if 'error' in r]
            goal, met = '-', '-'
            if label.startswith('before: '):
                goal = '(earlier build)'
            elif '---disable-inotify' not in label:
                goal = '< 2 % of a core'
                met = verdict([cpu is not None and cpu < 20])
            if errors:
                met = 'FAILED: ' + errors[0]
            lines.append('%-50s %9s %10s %8s  %-20s %s' % (
                label, fmt(cpu, '%.1f'), fmt(wake, '%.0f'),
                fmt(None if cpu is None else cpu / 10, '%.2f %%'), goal, met))
    text = '\n'.join(lines) + '\n'
    with open(os.path.join(out, 'busy-log.txt'), 'w') as f:
        f.write(text)
    sys.stdout.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
