#!/usr/bin/env python3
"""Runs vorn-tx over the table of vorn_tx_cases.py.

Each case gives the arguments, optional standard input and files, and the
expected standard output (exact, or a regular expression in "stdout_re"),
standard error and exit code. "{tmp}" in arguments, files and expected texts
stands for a fresh temporary directory of the case. The expected standard
output "@help" is the help text in vorn_tx_help.txt after the version line.

Usage: vorn_tx.py PATH-TO-VORN-TX
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

import vorn_tx_cases

HERE = os.path.dirname(os.path.abspath(__file__))
# Seconds a case may take; the valgrind lane runs the program under memcheck.
CASE_TIMEOUT = int(os.environ.get('TOOL_CASE_TIMEOUT', '60'))
VERSION_LINE = re.compile(r'Vorn Core vorn-tx utility version v\S+\n')


def load_help():
    with open(os.path.join(HERE, 'vorn_tx_help.txt'), encoding='utf-8') as f:
        return f.read()


def check_stdout(case, stdout, help_text):
    if 'stdout_re' in case:
        return re.search(case['stdout_re'], stdout) is not None
    if case['stdout'] == '@help':
        m = VERSION_LINE.match(stdout)
        return m is not None and stdout[m.end():] == help_text
    return stdout == case['stdout']


def run_case(binary, case, help_text):
    with tempfile.TemporaryDirectory(prefix='vorn_tx_') as tmp:
        def fill(text):
            return text.replace('{tmp}', tmp)
        for name, content in case.get('files', {}).items():
            with open(os.path.join(tmp, name), 'w', encoding='utf-8') as f:
                f.write(content)
        stdin = case.get('stdin')
        proc = subprocess.run([binary] + [fill(a) for a in case['args']],
                              input=stdin.encode() if stdin is not None else None,
                              stdin=subprocess.DEVNULL if stdin is None else None,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=CASE_TIMEOUT, cwd=tmp)
        stdout = proc.stdout.decode('utf-8', 'replace')
        stderr = proc.stderr.decode('utf-8', 'replace')
        expected = dict(case)
        if 'stdout' in expected:
            expected['stdout'] = fill(expected['stdout'])
        problems = []
        if proc.returncode != case['rc']:
            problems.append('exit code %d, expected %d' % (proc.returncode, case['rc']))
        if not check_stdout(expected, stdout, help_text):
            problems.append('stdout %r, expected %r' % (stdout[:400], expected.get('stdout_re', expected.get('stdout'))[:400]))
        if stderr != fill(case['stderr']):
            problems.append('stderr %r, expected %r' % (stderr[:400], fill(case['stderr'])[:400]))
        return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    cases = vorn_tx_cases.build_cases()
    help_text = load_help()

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = pool.map(lambda c: run_case(binary, c, help_text), cases)
        for case, problems in zip(cases, results):
            if problems:
                failed += 1
                print('FAIL %s: %s' % (case['name'], '; '.join(problems)))
    print('vorn-tx cases run: %d, failing: %d' % (len(cases), failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
