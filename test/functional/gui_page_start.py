#!/usr/bin/env python3
"""Each wallet page of a real vorn-qt opens at its left edge on a small
screen with a large desktop font, where some pages are wider than the
window and scroll sideways: 800x600 with a 12-point font, openbox managing
the window (which then has the keyboard focus), a wallet with a history
(payments with labels, MWEB ones among them).

A page counts as opened at its left edge when turning the mouse wheel to
the left over it changes nothing on the screen; turning it to the right
then shows whether it scrolls at all, and leaves it scrolled so that the
next page shows that it opens at its own start. Each page is opened with
its shortcut (Alt+1..4), in the toolbar's order and again after the others.
The send page and the history fit the window's width there: they do not
scroll sideways (every control, the balance, the table's scroll bar and the
export button in view). Screenshots of each page as opened are saved."""
import subprocess

from framework import mining
from framework.gui import GuiTestFramework

WALLET = "household"
# The main window's title once the wallet shows (xdotool takes it as a regular expression: no brackets).
MAIN_TITLE = "Vorn Core - %s - " % WALLET
# Shortcut, name in the pictures.
PAGES = (("alt+1", "overview"), ("alt+2", "send"), ("alt+3", "receive"), ("alt+4", "transactions"))
# Pages that fit 800 pixels at 12 points.
FITTING = ("send", "transactions")
# Horizontal wheel buttons of X.
WHEEL_LEFT, WHEEL_RIGHT = "6", "7"


class GuiPageStartTest(GuiTestFramework):
    def run_test(self):
        node = self.add_gui_node(["-splash=0"], screen="800x600", window_manager=True, font_points=12)
        self.node = node
        node.start()
        node.wait_for_window("Vorn Core - [regtest]")
        self.fill_wallet()
        node.wait_for_window(MAIN_TITLE)
        # The GUI has shown the whole history once the screen stays the same for a while.
        node.screenshot("history_shown", interval=3)
        self.window = node.x_run("xdotool", "search", "--onlyvisible", "--name", MAIN_TITLE).stdout.split()[0]
        not_at_start = []
        scrolling = []
        for round_ in ("first", "again"):
            for key, name in PAGES:
                at_start, scrolls = self.check_page(key, "%s_%s" % (name, round_))
                if not at_start:
                    not_at_start.append("%s (%s)" % (name, round_))
                if scrolls:
                    scrolling.append(name)
        assert not not_at_start, "opened scrolled away from their left edge: " + ", ".join(not_at_start)
        too_wide = sorted(set(scrolling) & set(FITTING))
        assert not too_wide, "scroll sideways: " + ", ".join(too_wide)
        # Otherwise the check above proves nothing: every page fits.
        assert scrolling, "no page is wider than the window"
        node.stop()

    def fill_wallet(self):
        node = self.node
        node.createwallet(WALLET)
        w = node.get_wallet_rpc(WALLET)
        mining.generate(node, mining.MWEB_ACTIVATION_HEIGHT + 2, w.getnewaddress("mining"))
        for label, amount, kind in (("Rent for the flat in March", 12.5, "bech32"), ("Groceries", 0.75, "bech32"),
                                    ("Savings in the extension block", 20, "mweb"), ("Bicycle repair", 1.2, "legacy")):
            w.sendtoaddress(w.getnewaddress(label, kind), amount)
        mining.generate(node, 1, w.getnewaddress("mining"))
        assert len(w.listtransactions("*", 1000)) >= 5

    def park_mouse(self):
        # Outside the window: no hover highlight and no tooltip in the pictures.
        self.node.x_run("xdotool", "mousemove", "799", "599")

    def wheel(self, button):
        """Turns the wheel over the middle of the window (over the page, below the toolbar), then parks the mouse."""
        geometry = self.node.x_run("xdotool", "getwindowgeometry", "--shell", self.window).stdout
        size = dict(line.split("=") for line in geometry.split())
        x, y = int(size["WIDTH"]) // 2, int(size["HEIGHT"]) // 2
        self.node.x_run("xdotool", "mousemove", "--window", self.window, str(x), str(y))
        self.node.x_run("xdotool", "click", "--repeat", "30", "--delay", "10", button)
        self.park_mouse()

    def check_page(self, key, name):
        """Opens the page; whether it shows its left edge, and whether it scrolls sideways. Leaves it scrolled right."""
        node = self.node
        self.park_mouse()
        node.press_key(key, MAIN_TITLE)
        opened = node.screenshot(name)
        self.wheel(WHEEL_LEFT)
        left = node.screenshot(name + "_wheel_left")
        at_start = same_picture(opened, left)
        # Scrolled to the right, as a user who read the page's right-hand part leaves it: the next page opens at its
        # own left edge all the same.
        self.wheel(WHEEL_RIGHT)
        scrolls = not same_picture(left, node.screenshot(name + "_wheel_right"))
        print("%s: opened at its left edge: %s; scrolls sideways: %s" % (name, at_start, scrolls))
        return at_start, scrolls


def same_picture(a, b):
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    return r.stderr.strip().split()[0] == "0"


if __name__ == "__main__":
    GuiPageStartTest().main()
