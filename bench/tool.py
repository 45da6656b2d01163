#!/usr/bin/env python3
"""Helpers of bench/run.sh: byte offsets of lines in the data sets (to check
lorp's output with cmp), and the one table of results."""

import json
import os
import statistics
import sys

CHUNK = 1 << 22


def offset_of_last_lines(path, n):
    """Offset where the last N lines begin (an unterminated last line counts)."""
    size = os.path.getsize(path)
    if n == 0:
        return size
    with open(path, 'rb') as f:
        pos = size
        # A final newline ends the last line; it does not start a new one.
        if size > 0:
            f.seek(size - 1)
            if f.read(1) == b'\n':
                pos = size - 1
        need = n
        while pos > 0:
            start = max(0, pos - CHUNK)
            f.seek(start)
            block = f.read(pos - start)
            count = block.count(b'\n')
            if count >= need:
                end = len(block)
                for _ in range(need):
                    end = block.rindex(b'\n', 0, end)
                return start + end + 1
            need -= count
            pos = start
    return 0


def offset_of_line(path, k):
    """Offset where line K (counted from 1) begins, or the size."""
    skip = k - 1
    done = 0
    with open(path, 'rb') as f:
        while skip > 0:
            block = f.read(CHUNK)
            if not block:
                return done
            count = block.count(b'\n')
            if count >= skip:
                end = -1
                for _ in range(skip):
                    end = block.index(b'\n', end + 1)
                return done + end + 1
            skip -= count
            done += len(block)
    return done


def quartiles(values):
    if len(values) == 1:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4, method='inclusive')
    return q[0], q[2]


def fmt_time(s):
    if s < 1e-3:
        return '%.0f µs' % (s * 1e6)
    if s < 1:
        return '%.2f ms' % (s * 1e3)
    return '%.3f s' % s


def fmt_mib(kib):
    return '%.1f MiB' % (kib / 1024)


def rounds(prefix):
    """The hyperfine results of PREFIX.1.json, PREFIX.2.json... in order."""
    found = []
    r = 1
    while os.path.exists('%s.%d.json' % (prefix, r)):
        with open('%s.%d.json' % (prefix, r)) as f:
            found.append(json.load(f)['results'])
        r += 1
    if not found:
        raise OSError('no %s.1.json' % os.path.basename(prefix))
    return found


def base_index(prefix):
    """Index of the base binary's command in PREFIX's runs, or None."""
    path = prefix + '.base'
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return int(f.read().strip())


def ratio_row(case, label, prefix, i_lorp, i_floor, goal):
    lorp, floor, base = [], [], []
    i_base = base_index(prefix)
    for results in rounds(prefix):
        a = results[int(i_lorp)]['times']
        b = results[int(i_floor)]['times']
        # hyperfine runs every command the same number of times, one after
        # the other: pair the runs of one round by their index.
        n = min(len(a), len(b))
        lorp += a[:n]
        floor += b[:n]
        if i_base is not None:
            base += results[i_base]['times']
    m_lorp = statistics.median(lorp)
    m_floor = statistics.median(floor)
    ratio = m_lorp / m_floor
    per_run = [a / b for a, b in zip(lorp, floor) if b > 0]
    q1, q3 = quartiles(per_run)
    before = '-'
    if base:
        before = '%.2f' % (statistics.median(base) / m_floor)
    met = '-'
    if goal != '-':
        met = 'yes' if ratio <= float(goal) else 'no'
        goal = '<= %s x' % goal
    return [case, label, fmt_time(m_lorp), fmt_time(m_floor),
            '%.2f' % ratio, '%.2f-%.2f' % (q1, q3), before, goal, met]


def read_kib(path):
    with open(path) as f:
        return [float(line) for line in f if line.strip()]


def rss_row(case, label, path, kept, factor, allowance_mib, base_path=None):
    kib = read_kib(path)
    base = []
    if base_path and os.path.exists(base_path):
        base = read_kib(base_path)
    kept_kib = int(kept) / 1024
    med = statistics.median(kib)
    if kept_kib == 0:
        spread = '-' if len(kib) == 1 else '%s-%s' % (fmt_mib(min(kib)),
                                                     fmt_mib(max(kib)))
        before = fmt_mib(statistics.median(base)) if base else '-'
        return [case, label, fmt_mib(med), '-', '-', spread, before, '-',
                '-']
    bound = float(factor) * kept_kib + float(allowance_mib) * 1024
    before = '%.2f' % (statistics.median(base) / kept_kib) if base else '-'
    return [case, label, fmt_mib(med), 'kept ' + fmt_mib(kept_kib),
            '%.2f' % (med / kept_kib),
            '%.2f-%.2f' % (min(kib) / kept_kib, max(kib) / kept_kib), before,
            '<= %s x kept + %s MiB' % (factor, allowance_mib),
            'yes' if med <= bound else 'no']


def latency_row(case, label, path, goal_ms, base_path=None):
    with open(path) as f:
        samples = json.load(f)['latency_ms']
    med = statistics.median(samples)
    before = '-'
    if base_path and os.path.exists(base_path):
        with open(base_path) as f:
            before = '%.1f ms' % statistics.median(json.load(f)['latency_ms'])
    q1, q3 = quartiles(samples)
    met = '-'
    goal = '-'
    if goal_ms.startswith('~'):
        goal = 'about %s ms' % goal_ms[1:]
    elif goal_ms != '-':
        goal = '< %s ms' % goal_ms
        met = 'yes' if med < float(goal_ms) else 'no'
    return [case, label, '%.1f ms' % med, '-', '-',
            '%.1f-%.1f ms' % (q1, q3), before, goal, met]


def cpu_row(case, label, path, goal_pct, compare_path, base_path=None):
    with open(path) as f:
        r = json.load(f)
    pct = r['cpu_ms'] / (r['seconds'] * 1000) * 100
    before = '-'
    if base_path and os.path.exists(base_path):
        with open(base_path) as f:
            b = json.load(f)
        before = '%.3f%%' % (b['cpu_ms'] / (b['seconds'] * 1000) * 100)
    if goal_pct == '-':
        met, goal = 'yes', ''
    else:
        met = 'yes' if pct < float(goal_pct) else 'no'
        goal = '< %s%% core' % goal_pct
    if compare_path != '-' and os.path.exists(compare_path):
        with open(compare_path) as f:
            other = json.load(f)
        goal = (goal + ', ' if goal else '') + '<= polling'
        if r['cpu_ms'] > other['cpu_ms'] * 1.1 + 1:
            met = 'no'
    if not goal:
        goal, met = '-', '-'
    return [case, label, '%.1f ms' % r['cpu_ms'],
            '%.0f s' % r['seconds'], '%.3f%%' % pct,
            'ticks %.0f ms' % r['tick_cpu_ms'], before, goal, met]


def busy_row(case, label, prefix, first_prefix, goal):
    """CPU time with events (lorp) and with polling (floor) of one busy
    file among many; ratio: with events, over the same with the fewest
    files."""
    def cpu(path):
        with open(path) as f:
            return json.load(f)['cpu_ms']
    events = cpu(prefix + '-events.json')
    polling = cpu(prefix + '-polling.json')
    first = cpu(first_prefix + '-events.json')
    ratio = events / first if first > 0 else float('inf')
    before = '-'
    if os.path.exists(prefix + '-events-base.json'):
        before = '%.1f ms' % cpu(prefix + '-events-base.json')
    met = '-'
    if goal != '-':
        met = 'yes' if ratio <= float(goal) else 'no'
        goal = '<= %s x fewest' % goal
    return [case, label, '%.1f ms' % events, 'polling %.1f ms' % polling,
            '%.2f' % ratio, '-', before, goal, met]


def report(results_dir):
    rows = []
    with open(os.path.join(results_dir, 'rows.tsv')) as f:
        for line in f:
            fields = line.rstrip('\n').split('\t')
            kind, args = fields[0], fields[1:]
            try:
                if kind == 'ratio':
                    rows.append(ratio_row(*args))
                elif kind == 'rss':
                    rows.append(rss_row(*args))
                elif kind == 'latency':
                    rows.append(latency_row(*args))
                elif kind == 'cpu':
                    rows.append(cpu_row(*args))
                elif kind == 'busy':
                    rows.append(busy_row(*args))
                elif kind == 'fail':
                    rows.append([args[0], args[1], 'FAILED: ' + args[2],
                                 '', '', '', '', '', ''])
            except (OSError, ValueError, KeyError, IndexError,
                    statistics.StatisticsError) as e:
                rows.append([args[0], args[1], 'NO RESULT: %s' % e,
                             '', '', '', '', '', ''])
    head = ['case', 'what', 'lorp', 'floor', 'ratio', 'spread', 'before',
            'goal', 'met']
    table = [head] + rows
    failed = [r for r in rows if r[2].startswith(('FAILED', 'NO RESULT'))]
    shown = [r for r in table if r not in failed]
    widths = [max(len(r[i]) for r in shown) for i in range(len(head))]
    machine = os.path.join(results_dir, 'machine.txt')
    if os.path.exists(machine):
        with open(machine) as f:
            sys.stdout.write(f.read())
    print()
    for r in table:
        if r in failed:
            print('  '.join([r[0].ljust(widths[0]),
                             r[1].ljust(max(widths[1], len(r[1]))), r[2]]))
            continue
        cells = [c.ljust(w) if i < 2 or i >= 7 else c.rjust(w)
                 for i, (c, w) in enumerate(zip(r, widths))]
        print('  '.join(cells).rstrip())
    print()
    print('''ratio: median time of lorp / median of its floor, both measured in the
  same hyperfine runs; spread: first to third quartile of the per-run ratios.
before: the same for the base binary (--base, --base-rev), measured in the
  same rounds; in the other rows its RSS, latency or CPU share.
RSS rows: peak resident set size over the kept data; spread: min-max of runs.
Latency rows: median time from an append to its line on lorp's output, at
  the default interval; spread: quartiles of the samples.
CPU rows: CPU time over the idle window (floor column), as a share of one
  core; spread: the same from utime+stime ticks, as a cross-check.
Busy rows (case 7): lorp's CPU time while one followed file grows, with
  events (lorp) and with ---disable-inotify (floor column); ratio: the
  events figure over the same with the fewest files; before: the base
  binary with events.''')


def main():
    cmd = sys.argv[1] if len(sys.argv) > 1 else ''
    if cmd == 'last-lines' and len(sys.argv) == 4:
        print(offset_of_last_lines(sys.argv[2], int(sys.argv[3])))
    elif cmd == 'line' and len(sys.argv) == 4:
        print(offset_of_line(sys.argv[2], int(sys.argv[3])))
    elif cmd == 'report' and len(sys.argv) == 3:
        report(sys.argv[2])
    else:
        sys.stderr.write('usage: tool.py last-lines FILE N | line FILE K '
                         '| report RESULTS_DIR\n')
        sys.exit(2)


if __name__ == '__main__':
    main()
