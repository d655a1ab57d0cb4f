"""vorn-qt under a display of its own: start, screenshots, key presses.

GuiNode is a TestNode whose program is vorn-qt, started as
"vorn-qt -regtest -server" inside xvfb-run (a 1280x800x24 screen of its own,
or another size), with its own HOME; optionally with openbox managing the
display's windows and a desktop font of another size. The X tools are
required: a machine without them fails the test, as does a missing vorn-qt.
"""
import os
import shutil
import signal
import subprocess
import time

from .test_framework import VornTestFramework
from .test_node import TestNode, read_text
from .util import TIMEOUT_FACTOR, wait_until

X_TOOLS = ("xvfb-run", "import", "xdotool", "xwininfo", "trayer")
WM_TOOLS = ("openbox", "xprop")
# -noreset: the server would reset when its last client leaves, refusing
# whoever connects meanwhile; the tray wrapper's probe can be that client.
SCREEN_ARGS = "-screen 0 %sx24 -nolisten tcp -noreset"
SCREEN = SCREEN_ARGS % "1280x800"

# The wrapper inside xvfb-run: writes the display, its authority file and its
# own pid (which exec keeps for vorn-qt), then becomes vorn-qt.
WRAPPER = 'printf "%s\\n%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" "$$" > "$VORN_GUI_INFO"; exec "$@"'


# The same with a system tray (trayer) on the display first: vorn-qt looks
# for a tray once, when its main window is built.
TRAY_WRAPPER = ("trayer --edge top --align right --widthtype pixel --width 120 --height 24 & "
                "until xwininfo -name panel >/dev/null 2>&1; do sleep 0.1; done; " + WRAPPER)

# The same with openbox (its defaults, whatever the home holds) managing the
# windows first: it announces itself on the root window once it does.
WM_WRAPPER = ("printf '<openbox_config xmlns=\"http://openbox.org/3.4/rc\"/>\\n' > \"$HOME/openbox-rc.xml\"; "
              "openbox --sm-disable --config-file \"$HOME/openbox-rc.xml\" >\"$HOME/openbox.log\" 2>&1 & "
              "until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do sleep 0.1; done; "
              + WRAPPER)


def require_x_tools(window_manager=False):
    missing = [tool for tool in X_TOOLS + (WM_TOOLS if window_manager else ()) if shutil.which(tool) is None]
    if missing:
        raise AssertionError("GUI tests need %s (contrib/install-deps.sh installs them)" % ", ".join(missing))


class GuiNode(TestNode):
    def __init__(self, index, datadir, program, ports, artifact_dir, extra_args=None, tray=False, screen="1280x800",
                 window_manager=False, font_points=None):
        super().__init__(index, datadir, program, ports, extra_args)
        self.tray = tray
        self.screen = screen
        self.window_manager = window_manager
        self.font_points = font_points
        self.home = os.path.join(datadir, "home")
        os.makedirs(os.path.join(self.home, ".config"), exist_ok=True)
        if font_points:
            # The desktop's font as a KDE session sets it: Qt's own KDE theme reads it (Fusion style otherwise).
            # A text cursor that does not blink keeps two screenshots of a still window equal.
            with open(os.path.join(self.home, ".config", "kdeglobals"), "w") as f:
                f.write("[General]\nfont=DejaVu Sans,%d,-1,5,50,0,0,0,0,0\n[KDE]\nCursorBlinkRate=0\n" % font_points)
        self.artifact_dir = artifact_dir
        self.info_path = os.path.join(datadir, "display.txt")
        self.display = None
        self.xauthority = None
        self.gui_pid = None

    def base_args(self):
        return super().base_args() + ["-server"]

    def environment(self):
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "QT_QPA_PLATFORM": "xcb",
            # Widgets need no OpenGL; without it the plug-in loads no Mesa.
            "QT_XCB_GL_INTEGRATION": "none",
            "VORN_GUI_INFO": self.info_path,
        })
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if self.font_points:
            env.update({"XDG_CURRENT_DESKTOP": "KDE", "KDE_SESSION_VERSION": "5"})
        # Under AddressSanitizer the leak reports of Debian's libraries are
        # matched by whole stacks (contrib/lsan-suppressions.txt).
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
        return env

    def launch(self, extra_args=None, stdin=None, program_args=None):
        """Starts vorn-qt on its display; program_args replaces the usual arguments (after the program)."""
        require_x_tools(self.window_manager)
        if not os.access(self.vornd, os.X_OK):
            raise AssertionError("no vorn-qt at " + self.vornd)
        if os.path.exists(self.info_path):
            os.remove(self.info_path)
        self.display = self.xauthority = self.gui_pid = None
        assert not (self.tray and self.window_manager), "a tray or a window manager, not both"
        wrapper = TRAY_WRAPPER if self.tray else WM_WRAPPER if self.window_manager else WRAPPER
        args = ["xvfb-run", "-a", "-s", SCREEN_ARGS % self.screen, "sh", "-c", wrapper, "sh"]
        if program_args is None:
            args += self.base_args() + self.extra_args + list(extra_args or [])
        else:
            args += [self.vornd] + list(program_args)
        self.stdout = open(self.stdout_path, "ab")
        self.stderr = open(self.stderr_path, "ab")
        self.process = subprocess.Popen(args, stdout=self.stdout, stderr=self.stderr, stdin=stdin or subprocess.DEVNULL,
                                        env=self.environment(), start_new_session=True)
        return self.process

    def wait_for_display(self, timeout=60):
        def ready():
            lines = read_text(self.info_path).splitlines()
            if len(lines) < 3:
                if self.process.poll() is not None:
                    raise AssertionError("vorn-qt exited with %d before it started: %s"
                                         % (self.process.returncode, self.read_stderr()))
                return False
            self.display, self.xauthority, self.gui_pid = lines[0], lines[1], int(lines[2])
            return True
        wait_until(ready, timeout, what="the display of vorn-qt")

    def x_env(self):
        self.wait_for_display()
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env["XAUTHORITY"] = self.xauthority
        return env

    def x_run(self, *args, check=True):
        r = subprocess.run(list(args), env=self.x_env(), capture_output=True, text=True, timeout=60 * TIMEOUT_FACTOR)
        if check and r.returncode != 0:
            raise AssertionError("%s failed with %d: %s" % (args[0], r.returncode, r.stderr))
        return r

    def screenshot(self, name, settle=True, interval=0.3):
        """Saves the whole screen as <artifacts>/<name>.png; returns the path.

        With settle, grabs until two grabs in a row (interval seconds apart)
        are equal, so that a running animation (the overlay sliding) has ended
        in the picture."""
        os.makedirs(self.artifact_dir, exist_ok=True)
        path = os.path.join(self.artifact_dir, name + ".png")
        self.x_run("import", "-window", "root", path)
        if settle:
            previous = read_bytes(path)

            def settled():
                nonlocal previous
                self.x_run("import", "-window", "root", path)
                current = read_bytes(path)
                same = current == previous
                previous = current
                return same
            time.sleep(interval)
            wait_until(settled, 30 + 10 * interval, interval=interval, what="a still screen for %s" % name)
        return path

    def window_titles(self):
        """The names of the mapped top-level windows."""
        r = self.x_run("xdotool", "search", "--onlyvisible", "--name", ".", check=False)
        titles = []
        for wid in r.stdout.split():
            name = self.x_run("xdotool", "getwindowname", wid, check=False).stdout.strip()
            if name:
                titles.append(name)
        return titles

    def visible_windows(self):
        """The ids of the mapped windows of vorn-qt (by its window class), named or not."""
        r = self.x_run("xdotool", "search", "--onlyvisible", "--class", "vorn-qt", check=False)
        return r.stdout.split()

    def wait_for_window(self, part, timeout=60):
        found = []

        def seen():
            if self.process.poll() is not None:
                raise AssertionError("vorn-qt exited with %d while waiting for window %r: %s"
                                     % (self.process.returncode, part, self.read_stderr()))
            found[:] = [t for t in self.window_titles() if part in t]
            return bool(found)
        wait_until(seen, timeout, interval=0.2, what="a window named like %r" % part)
        return found[0]

    def press_key(self, key, window_part=None):
        """Types a key into the window whose name holds window_part (the focused window without one)."""
        if window_part is None:
            self.x_run("xdotool", "key", key)
            return
        # The window may be mapped again or renamed for a moment (a slow build shows it): wait until one shows.
        found = []

        def shown():
            r = self.x_run("xdotool", "search", "--onlyvisible", "--name", window_part, check=False)
            found[:] = r.stdout.split()
            return bool(found)
        wait_until(shown, 30, interval=0.2, what="a visible window named like %r" % window_part)
        wid = found[-1]
        # Without a window manager the focus is set directly; the key then
        # goes through the XTEST extension, as a real key press would.
        self.x_run("xdotool", "windowraise", wid, "windowfocus", "--sync", wid, check=False)
        # A key that ends the program ends its display too, maybe before
        # xdotool is done with it: the caller checks what the key did.
        self.x_run("xdotool", "key", key, check=False)

    def terminate(self):
        """SIGTERM to vorn-qt itself (not to xvfb-run)."""
        self.wait_for_display()
        os.kill(self.gui_pid, signal.SIGTERM)

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except OSError:
                pass
            self.process.wait()
        self.close_files()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class GuiTestFramework(VornTestFramework):
    """A test of vorn-qt; self.vorn_qt is the program, GUI nodes come from add_gui_node."""

    def __init__(self):
        super().__init__()
        self.num_nodes = 0
        self.start_nodes_at_setup = False

    def setup_nodes(self):
        self.vorn_qt = os.path.join(self.build_dir, "src", "qt", "vorn-qt")
        if not os.access(self.vorn_qt, os.X_OK):
            raise AssertionError("no vorn-qt at " + self.vorn_qt)
        require_x_tools()
        self.artifact_dir = os.path.join(self.build_dir, "test-artifacts", "functional", type(self).__name__)
        super().setup_nodes()

    def add_gui_node(self, extra_args=None, tray=False, **display):
        """display: screen ("WIDTHxHEIGHT"), window_manager (openbox), font_points (the desktop's font size)."""
        node = GuiNode(len(self.nodes), os.path.join(self.tmpdir, "node%d" % len(self.nodes)), self.vorn_qt, self.ports,
                       self.artifact_dir, extra_args, tray, **display)
        self.nodes.append(node)
        return node

    def wait_for_log(self, node, text, timeout=60):
        wait_until(lambda: text in node.read_debug_log(), timeout, interval=0.1, what="%r in the log of node %d" % (text, node.index))

