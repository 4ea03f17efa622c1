"""What the run-time scripts under bench/ share: the programs of bench/programs/, building them
with vorn and gcc, running them, pinned timing and geometric means.

Each program is a .vorn and a .c that compute the same thing and print the same checksum; each
takes its problem size as its first argument.
"""

import math
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS_DIR = os.path.join(HERE, 'programs')


class Program:
    def __init__(self, name, size, check_size, options=(), quadratic_size=None, compute_loop=True):
        self.name = name
        # The size one gcc -O2 run takes between 0.2 and 2 s at; the tiny size of the check mode.
        self.size = size
        self.check_size = check_size
        # Compile options every vorn build of the program takes (its platform).
        self.options = list(options)
        # A smaller size for the vorn builds whose walk is quadratic by design (no index cursor).
        self.quadratic_size = quadratic_size
        # Whether it is one of the compute loops (the text walk is not).
        self.compute_loop = compute_loop

    @property
    def source(self):
        return os.path.join(PROGRAMS_DIR, self.name + '.vorn')

    @property
    def c_source(self):
        return os.path.join(PROGRAMS_DIR, self.name + '.c')


PROGRAMS = [
    Program('sieve', 3_000_000, 1000),
    Program('matmul', 300, 2),
    Program('fannkuch', 10, 6),
    Program('mandelbrot', 1500, 40),
    Program('queens', 12, 6),
    Program('utf8walk', 40_000_000, 100, options=['-pf', 'linux,amd64,utf-8'], quadratic_size=20_000,
            compute_loop=False),
]


def by_name(names):
    """The programs of the comma-separated names, or all of them."""
    if not names:
        return list(PROGRAMS)
    wanted = names.split(',')
    known = {p.name: p for p in PROGRAMS}
    missing = [n for n in wanted if n not in known]
    if missing:
        sys.exit(f'no such program: {", ".join(missing)} (there are {", ".join(known)})')
    return [known[n] for n in wanted]


def first_lines(output, count=20):
    lines = output.rstrip().splitlines()
    more = f'\n... ({len(lines) - count} more lines)' if len(lines) > count else ''
    return '\n'.join(lines[:count]) + more


def run(command, cwd=None):
    """The exit status, the output (standard error joined) and the wall time of a command."""
    start = time.perf_counter()
    process = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=cwd)
    return process.returncode, process.stdout.decode('utf-8', 'replace'), time.perf_counter() - start


def run_measured(command):
    """The exit status, the wall time and the peak resident memory (KiB) of a command, run in a
    process of its own so that the peak is its alone."""
    probe = ('import resource, subprocess, sys, time\n'
             'start = time.perf_counter()\n'
             'status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode\n'
             'elapsed = time.perf_counter() - start\n'
             'print(status, elapsed, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n')
    out = subprocess.run([sys.executable, '-c', probe] + command, stdout=subprocess.PIPE, check=True).stdout.split()
    return int(out[0]), float(out[1]), int(out[2])


def ensure_fpc(fpc, script):
    """The path of Free Pascal's compiler; when the default one is missing, fp-compiler is
    installed with apt-get first."""
    if shutil.which(fpc):
        return shutil.which(fpc)
    if fpc != 'fpc':
        sys.exit(f'{script}: {fpc} not found')
    print(f'{script}: Free Pascal is missing; installing fp-compiler with apt-get', flush=True)
    prefix = [] if os.geteuid() == 0 else ['sudo']
    for command in (prefix + ['apt-get', 'update'], prefix + ['apt-get', 'install', '-y', 'fp-compiler']):
        if subprocess.call(command) != 0:
            sys.exit(f'{script}: could not install fp-compiler')
    found = shutil.which('fpc')
    if not found:
        sys.exit(f'{script}: fp-compiler installed but fpc is still not on PATH')
    return found


def vorn_build(vorn, program, work, label, level, extra=()):
    """Compiles and links the program with vorn at the optimization option; gives the program's
    path and its assembly file."""
    build = os.path.join(work, f'{program.name}-{label}')
    shutil.rmtree(build, ignore_errors=True)
    command = [vorn, '-c', '-l', '-s', program.source, '-b', build, '-o', level] + program.options + list(extra)
    status, output, _ = run(command)
    binary = os.path.join(build, program.name)
    if status != 0 or not os.path.exists(binary):
        sys.exit(f'{program.name}: vorn -o {level} failed (exit {status}):\n{first_lines(output)}')
    return binary, os.path.join(build, program.name + '.s')


def gcc_build(program, work, level):
    binary = os.path.join(work, f'{program.name}-gcc-{level}')
    status, output, _ = run(['gcc', f'-{level}', '-o', binary, program.c_source])
    if status != 0:
        sys.exit(f'{program.name}: gcc -{level} failed (exit {status}):\n{first_lines(output)}')
    return binary


def checksum(binary, size):
    status, output, _ = run([binary, str(size)])
    if status != 0:
        sys.exit(f'{binary} {size} exits {status}:\n{first_lines(output)}')
    return output.strip()


def pin(cpu):
    return ['taskset', '-c', str(cpu)] if shutil.which('taskset') else []


def time_interleaved(builds, repeat, cpu):
    """The median wall time of each build (label to command), the builds run in turn, `repeat`
    rounds, pinned to one CPU."""
    times = {label: [] for label in builds}
    for _ in range(repeat):
        for label, command in builds.items():
            status, output, elapsed = run(pin(cpu) + command)
            if status != 0:
                sys.exit(f'{label} exits {status}:\n{first_lines(output)}')
            times[label].append(elapsed)
    return {label: statistics.median(values) for label, values in times.items()}


def geometric_mean(values):
    values = [v for v in values if v > 0]
    if not values:
        return float('nan')
    return math.exp(sum(math.log(v) for v in values) / len(values))


def default_cpu():
    return min(os.sched_getaffinity(0))


def require_vorn(path):
    vorn = os.path.abspath(path)
    if not os.access(vorn, os.X_OK):
        sys.exit(f'no vorn binary at {vorn}: build it first (cmake --build build)')
    return vorn

