#!/usr/bin/env python3
"""Runs vorn-cli over the table of vorn_cli_cases.py against stub servers
(rpc_stub.py), then the cases that need a terminal through a pseudo-terminal.

Each table case gives the arguments, optional standard input and files, the
stub's responder, and the expected standard output (exact, a regular
expression in "stdout_re", "@help" for the help text in vorn_cli_help.txt
after the version line, "@version" for the version line alone), standard
error and exit code, and optionally a check of the requests the stub got.
No secret of a case may show up in the program's output.

Usage: vorn_cli.py PATH-TO-VORN-CLI
"""
import concurrent.futures
import os
import re
import select
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vorn_cli_cases  # noqa: E402
from rpc_stub import Stub, reserve_port, rpc  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Seconds a case may take; the valgrind lane runs the program under memcheck.
CASE_TIMEOUT = int(os.environ.get('TOOL_CASE_TIMEOUT', '60'))
VERSION_LINE = re.compile(r'Vorn Core RPC client version v\S+\n')
SECRETS = ('s3cr3t-pw', 'wr0ng-pw', vorn_cli_cases.COOKIE.split(':')[1], 'w4llet-pass')


def load_help():
    with open(os.path.join(HERE, 'vorn_cli_help.txt'), encoding='utf-8') as f:
        return f.read()


def check_stdout(expected, stdout, help_text):
    if 'stdout_re' in expected:
        return re.search(expected['stdout_re'], stdout) is not None
    if expected['stdout'] == '@help':
        m = VERSION_LINE.match(stdout)
        return m is not None and stdout[m.end():] == help_text
    if expected['stdout'] == '@version':
        return VERSION_LINE.fullmatch(stdout) is not None
    return stdout == expected['stdout']


def run_case(binary, case, help_text):
    with tempfile.TemporaryDirectory(prefix='vorn_cli_') as tmp:
        closed = reserve_port()
        held = reserve_port() if 'start_after' in case else None
        stub = None
        if 'stub' in case and held is None:
            stub = Stub(case['stub'])
        if stub:
            stub.state['tmp'] = tmp
        port = held.getsockname()[1] if held else (stub.port if stub else 0)
        try:
            def fill(text):
                return (text.replace('{tmp}', tmp).replace('{port}', str(port))
                        .replace('{closed}', str(closed.getsockname()[1])))
            for name, content in case.get('files', {}).items():
                path = os.path.join(tmp, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'w', encoding='utf-8') as f:
                    f.write(fill(content))
            stdin = case.get('stdin')
            proc = subprocess.Popen([binary] + [fill(a) for a in case['args']],
                                    stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp,
                                    env=dict(os.environ, HOME=tmp))
            if held is not None:
                # The port refuses connections until the server comes up on it.
                time.sleep(case['start_after'])
                held.close()
                stub = Stub(case['stub'], port=port)
                stub.state['tmp'] = tmp
            out, err = proc.communicate(input=stdin.encode() if stdin is not None else None, timeout=CASE_TIMEOUT)
            stdout = out.decode('utf-8', 'replace')
            stderr = err.decode('utf-8', 'replace')

            expected = dict(case)
            for key in ('stdout', 'stdout_re', 'stderr'):
                if key in expected:
                    expected[key] = fill(expected[key])
            problems = []
            if proc.returncode != case['rc']:
                problems.append('exit code %d, expected %d' % (proc.returncode, case['rc']))
            if not check_stdout(expected, stdout, help_text):
                problems.append('stdout %r, expected %r' % (stdout[:600], expected.get('stdout_re', expected.get('stdout'))[:600]))
            if stderr != expected['stderr']:
                problems.append('stderr %r, expected %r' % (stderr[:600], expected['stderr'][:600]))
            for secret in SECRETS:
                if secret in stdout or secret in stderr:
                    problems.append('secret %r printed' % secret)
            if 'check' in case:
                problems += case['check'](stub, tmp)
            return problems
        finally:
            if stub:
                stub.stop()
            closed.close()
            if held:
                held.close()


# --- the terminal cases ---------------------------------------------------

def echo_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def read_until(fd, marker, seconds=20):
    seen = b''
    deadline = time.time() + seconds
    while marker not in seen and time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            seen += os.read(fd, 4096)
    return seen


def drain(fd):
    seen = b''
    while select.select([fd], [], [], 0.2)[0]:
        seen += os.read(fd, 4096)
    return seen


def run_pty(binary, args, typed, expect_prompt, type_early=False):
    """Runs the program with a pseudo-terminal as standard input and standard
    error; returns (exit code, stdout, terminal output, echo while reading,
    echo after)."""
    master, slave = os.openpty()
    try:
        if type_early:
            os.write(master, typed)
        proc = subprocess.Popen([binary] + args, stdin=slave, stdout=subprocess.PIPE, stderr=slave,
                                env=dict(os.environ, HOME=tempfile.gettempdir()))
        terminal = b''
        echo_while_reading = None
        if not type_early:
            terminal = read_until(master, expect_prompt)
            echo_while_reading = echo_on(slave)
            os.write(master, typed)
        out, _ = proc.communicate(timeout=CASE_TIMEOUT)
        terminal += drain(master)
        return proc.returncode, out.decode(), terminal.decode('utf-8', 'replace'), echo_while_reading, echo_on(slave)
    finally:
        os.close(master)
        os.close(slave)


def pty_cases(binary):
    problems = []
    stub = Stub(rpc({'getblockcount': 200, 'walletpassphrase': None}, auth=':s3cr3t-pw'))
    base = ['-rpcport=%d' % stub.port]
    try:
        cases = [
            # name, args, typed, prompt, rc, stdout, text on the terminal after the prompt, type before start
            ('password typed', base + ['-stdinrpcpass', 'getblockcount'], b's3cr3t-pw\n', b'RPC password> ',
             0, '\n200\n', '', False),
            ('wrong password typed', base + ['-stdinrpcpass', 'getblockcount'], b'wr0ng-pw\n', b'RPC password> ',
             1, '\n', vorn_cli_cases.AUTH_FAILED, False),
            ('end of input typed', base + ['-stdinrpcpass', 'getblockcount'], b'\x04', b'RPC password> ',
             1, '', 'error: -stdinrpcpass specified but failed to read from standard input\n', False),
            ('passphrase typed', base + ['-rpcpassword=s3cr3t-pw', '-stdinwalletpassphrase', 'walletpassphrase', '9'],
             b'w4llet-pass\n', b'Wallet passphrase> ', 0, '\n', '', False),
        ]
        for name, args, typed, prompt, rc, stdout, after, early in cases:
            code, out, terminal, echo_reading, echo_after = run_pty(binary, args, typed, prompt, early)
            if code != rc:
                problems.append('%s: exit code %d, expected %d' % (name, code, rc))
            if out != stdout:
                problems.append('%s: stdout %r, expected %r' % (name, out, stdout))
            if not terminal.startswith(prompt.decode()):
                problems.append('%s: terminal %r does not start with the prompt' % (name, terminal))
            # The line discipline turns "\n" into "\r\n" on the way out.
            if terminal[len(prompt):].replace('\r\n', '\n') != after:
                problems.append('%s: terminal after the prompt %r, expected %r' % (name, terminal[len(prompt):], after))
            if echo_reading is not False:
                problems.append('%s: echo was on while reading' % name)
            if not echo_after:
                problems.append('%s: echo stayed off' % name)
        if [c[1:] for c in stub.calls()] != [('getblockcount', []), ('getblockcount', []),
                                             ('walletpassphrase', ['w4llet-pass', 9])]:
            problems.append('calls %r' % stub.calls())

        # Input already waiting: nobody is typing, so no prompt.
        code, out, terminal, _, echo_after = run_pty(binary, base + ['-stdinrpcpass', 'getblockcount'],
                                                     b's3cr3t-pw\n', b'', type_early=True)
        if code != 0 or out != '\n200\n' or 'password>' in terminal or not echo_after:
            problems.append('input waiting: exit %d, stdout %r, terminal %r, echo after %r' % (code, out, terminal, echo_after))
    finally:
        stub.stop()
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    cases = vorn_cli_cases.build_cases()
    help_text = load_help()

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = pool.map(lambda c: run_case(binary, c, help_text), cases)
        for case, problems in zip(cases, results):
            if problems:
                failed += 1
                print('FAIL %s: %s' % (case['name'], '; '.join(problems)))
    pty_problems = pty_cases(binary)
    for p in pty_problems:
        print('FAIL terminal: %s' % p)
    print('vorn-cli cases run: %d table + terminal, failing: %d' % (len(cases), failed + (1 if pty_problems else 0)))
    return 1 if failed or pty_problems else 0


if __name__ == '__main__':
    sys.exit(main())
