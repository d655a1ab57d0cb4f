#!/usr/bin/env python3
"""Directories the start cannot use: a -datadir that is missing, a file, 0000,
read-only (owned by root), or below a directory the user may not search (as a
group member meets the service's data directory before it is made searchable
for the group); a -conf, -walletdir or -blocksdir below such a directory.
vornd, vorn-qt (in an error box) and vorn-cli, run as another user, name the
path and the system's reason in one "Error: ..." sentence and exit with 1,
never with an exception report; nothing is made in the refused directories."""
import os
import subprocess

from framework.gui import SCREEN_ARGS, WRAPPER, GuiNode, require_x_tools
from framework.test_framework import VornTestFramework
from framework.util import as_unprivileged_user, assert_equal, let_others_search


class UnprivilegedGuiNode(GuiNode):
    """vorn-qt run as another user on a display that lets any local client in."""

    def __init__(self, *args, as_user, **kwargs):
        super().__init__(*args, **kwargs)
        self.as_user = as_user

    def launch(self, extra_args=None, stdin=None, program_args=None):
        require_x_tools()
        if os.path.exists(self.info_path):
            os.remove(self.info_path)
        self.display = self.xauthority = self.gui_pid = None
        # The other user cannot read the display's authority file: -ac lets it in without.
        args = ["xvfb-run", "-a", "-s", SCREEN_ARGS % self.screen + " -ac", "sh", "-c", WRAPPER, "sh"]
        args += self.as_user + [self.vornd] + list(program_args)
        self.stdout = open(self.stdout_path, "ab")
        self.stderr = open(self.stderr_path, "ab")
        env = self.environment()
        env["XDG_RUNTIME_DIR"] = self.home
        self.process = subprocess.Popen(args, stdout=self.stdout, stderr=self.stderr, stdin=subprocess.DEVNULL,
                                        env=env, start_new_session=True)
        return self.process


class DatadirAccessTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        as_user = as_unprivileged_user()
        assert as_user is not None, "the test runs programs as the user nobody: it needs root, setpriv and that user"
        cli = os.path.join(self.build_dir, "src", "vorn-cli")
        qt = os.path.join(self.build_dir, "src", "qt", "vorn-qt")
        for program in (self.vornd, cli, qt):
            assert os.access(program, os.X_OK), "no program at " + program
        for program in (self.vornd, cli):
            r = subprocess.run(as_user + [program, "-version"], capture_output=True, text=True, timeout=60)
            assert r.returncode == 0, "%s cannot be run as another user: %s" % (program, r.stderr.strip())
        let_others_search(self.tmpdir)

        def directory(name, mode):
            path = os.path.join(self.tmpdir, name)
            os.makedirs(path)
            os.chmod(path, mode)
            return path

        locked = directory("locked", 0o700)
        below_locked = os.path.join(locked, "data")
        os.makedirs(below_locked)
        conf_below_locked = os.path.join(locked, "vorn.conf")
        open(conf_below_locked, "w").close()
        usable = directory("usable", 0o777)
        zero = directory("zero", 0o000)
        read_only = directory("read_only", 0o555)
        missing = os.path.join(self.tmpdir, "missing")
        a_file = os.path.join(self.tmpdir, "a_file")
        open(a_file, "w").close()
        os.chmod(a_file, 0o644)

        everyone = ("vornd", "vorn-qt", "vorn-cli")
        node = ("vornd", "vorn-qt")
        denied = "Permission denied"
        # (options, programs, the sentence, or one per program by name)
        cases = [
            (["-datadir=" + below_locked], everyone,
             'Specified data directory "%s" cannot be accessed: %s.' % (below_locked, denied)),
            (["-datadir=" + missing], everyone, 'Specified data directory "%s" does not exist.' % missing),
            (["-datadir=" + a_file], everyone, 'Specified data directory "%s" is not a directory.' % a_file),
            (["-datadir=" + zero], everyone, 'Specified data directory "%s" cannot be accessed: %s.' % (zero, denied)),
            # vorn-cli only reads there, but finds no chain folder it could make.
            (["-datadir=" + read_only], everyone, {
                "vornd": 'Specified data directory "%s" cannot be written to: %s.' % (read_only, denied),
                "vorn-qt": 'Specified data directory "%s" cannot be written to: %s.' % (read_only, denied),
                "vorn-cli": 'Data directory "%s" cannot be created: %s.' % (os.path.join(read_only, "regtest"), denied),
            }),
            (["-datadir=" + usable, "-conf=" + conf_below_locked], everyone,
             'Specified configuration file "%s" cannot be read: %s.' % (conf_below_locked, denied)),
            (["-datadir=" + usable, "-walletdir=" + below_locked], node,
             'Specified -walletdir "%s" cannot be accessed: %s.' % (below_locked, denied)),
            (["-datadir=" + usable, "-blocksdir=" + below_locked], node,
             'Specified blocks directory "%s" cannot be accessed: %s.' % (below_locked, denied)),
        ]
        programs = {"vornd": (self.vornd, ["-printtoconsole=0"]), "vorn-cli": (cli, ["getblockcount"])}
        for index, (options, names, sentence) in enumerate(cases):
            for name in names:
                expected = "Error: " + (sentence[name] if isinstance(sentence, dict) else sentence)
                if name == "vorn-qt":
                    self.check_gui(index, as_user, qt, options, expected)
                    continue
                program, extra = programs[name]
                r = subprocess.run(as_user + [program, "-regtest"] + options + extra,
                                   capture_output=True, text=True, timeout=60)
                assert_equal((name, options, r.returncode, r.stderr.strip()), (name, options, 1, expected))
        for path in (below_locked, zero, read_only):
            os.chmod(path, 0o755)
            assert_equal(os.listdir(path), [])

    def check_gui(self, index, as_user, qt, options, expected):
        """vorn-qt shows the sentence in its only box, writes it to standard error, and exits with 1 once it is answered."""
        node = UnprivilegedGuiNode(1000 + index, os.path.join(self.tmpdir, "gui%d" % index), qt, self.ports,
                                   os.path.join(self.build_dir, "test-artifacts", "functional", type(self).__name__),
                                   as_user=as_user)
        os.chmod(node.home, 0o777)
        self.nodes.append(node)
        node.launch(program_args=["-regtest"] + options)
        node.wait_for_window("Vorn Core")
        titles = node.window_titles()
        assert_equal(titles, ["Vorn Core"])
        node.screenshot("refused_directory_%d" % index)
        node.press_key("Return", "Vorn Core")
        node.wait_for_exit(1)
        errors = [line for line in node.read_stderr().splitlines() if line.startswith("Error")]
        assert_equal((options, errors), (options, [expected]))
        assert "EXCEPTION" not in node.read_stderr() and "filesystem" not in node.read_stderr(), node.read_stderr()


if __name__ == "__main__":
    DatadirAccessTest().main()
