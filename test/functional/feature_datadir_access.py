#!/usr/bin/env python3
"""A -datadir below a directory the user may not search (as a group member
meets the service's data directory before it is made searchable for the
group): vornd and vorn-cli, run as another user, name the directory and the
system's reason in one "Error: ..." line and exit with 1, as for a missing
directory."""
import os
import subprocess

from framework.test_framework import VornTestFramework
from framework.util import as_unprivileged_user, assert_equal, let_others_search


class DatadirAccessTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        as_user = as_unprivileged_user()
        assert as_user is not None, "the test runs programs as the user nobody: it needs root, setpriv and that user"
        cli = os.path.join(self.build_dir, "src", "vorn-cli")
        for program in (self.vornd, cli):
            r = subprocess.run(as_user + [program, "-version"], capture_output=True, text=True, timeout=60)
            assert r.returncode == 0, "%s cannot be run as another user: %s" % (program, r.stderr.strip())
        let_others_search(self.tmpdir)
        locked = os.path.join(self.tmpdir, "locked")
        datadir = os.path.join(locked, "data")
        os.makedirs(datadir)
        os.chmod(locked, 0o700)
        missing = os.path.join(self.tmpdir, "missing")

        cases = [
            (datadir, 'Specified data directory "%s" cannot be accessed: Permission denied.' % datadir),
            (missing, 'Specified data directory "%s" does not exist.' % missing),
        ]
        for program, extra in ((self.vornd, ["-printtoconsole=0"]), (cli, ["getblockcount"])):
            for path, text in cases:
                r = subprocess.run(as_user + [program, "-regtest", "-datadir=" + path] + extra,
                                   capture_output=True, text=True, timeout=60)
                assert_equal((os.path.basename(program), path, r.returncode, r.stderr.strip()),
                             (os.path.basename(program), path, 1, "Error: " + text))
        assert_equal(os.listdir(datadir), [])


if __name__ == "__main__":
    DatadirAccessTest().main()
