#!/usr/bin/env python3
"""Each wallet page of a real vorn-qt opens at its left edge on a small
screen with a large desktop font: 800x600 with a 12-point font, openbox
managing the window (which then has the keyboard focus), a wallet with a
history (payments with labels, MWEB ones among them).

A page counts as opened at its left edge when turning the mouse wheel to
the left over it changes nothing on the screen; turning it to the right
then shows whether it scrolls at all, and leaves it scrolled so that the
next page shows that it opens at its own start. Each page is opened with
its shortcut (Alt+1..4), in the toolbar's order, and again after a restart
on a screen narrower than every page, where each of them must scroll
sideways: at 800 pixels the overview is about as wide as the window, a few
pixels more or less with the dates and amounts it shows, so no page there is
sure to scroll. At 800 pixels the send page and the history fit: they do not
scroll sideways (every control, the balance, the table's scroll bar and the
export button in view). Screenshots of each page as opened are saved."""
import subprocess

from framework import mining
from framework.gui import GuiTestFramework
from framework.util import wait_until

WALLET = "household"
# The main window's title once the wallet shows (xdotool takes it as a regular expression: no brackets).
MAIN_TITLE = "Vorn Core - %s - " % WALLET
# Shortcut, name in the pictures.
PAGES = (("alt+1", "overview"), ("alt+2", "send"), ("alt+3", "receive"), ("alt+4", "transactions"))
# Pages that fit 800 pixels at 12 points.
FITTING = ("send", "transactions")
# A screen narrower than every page at 12 points (the send page, the narrowest, needs about 710 pixels).
NARROW_SCREEN = "640x600"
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
        not_at_start = []
        too_wide = []
        for name, at_start, scrolls in self.check_pages("first"):
            if not at_start:
                not_at_start.append(name + " (first)")
            if scrolls and name in FITTING:
                too_wide.append(name)
        assert not too_wide, "scroll sideways: " + ", ".join(too_wide)

        node.stop()
        node.screen = NARROW_SCREEN
        node.start(["-wallet=" + WALLET])
        node.wait_for_window(MAIN_TITLE)
        node.screenshot("narrow_history_shown", interval=3)
        for name, at_start, _ in self.check_pages("narrow", must_scroll=True):
            if not at_start:
                not_at_start.append(name + " (narrow)")
        assert not not_at_start, "opened scrolled away from their left edge: " + ", ".join(not_at_start)
        node.stop()

    def check_pages(self, round_, must_scroll=False):
        """Each page's name, whether it opened at its left edge and whether it scrolls sideways."""
        self.window = self.node.x_run("xdotool", "search", "--onlyvisible", "--name", MAIN_TITLE).stdout.split()[0]
        return [(name,) + self.check_page(key, "%s_%s" % (name, round_), must_scroll) for key, name in PAGES]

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
        # The screen's bottom right corner, outside the window: no hover highlight and no tooltip in the pictures.
        width, height = (int(n) for n in self.node.screen.split("x"))
        self.node.x_run("xdotool", "mousemove", str(width - 1), str(height - 1))

    def window_size(self):
        geometry = self.node.x_run("xdotool", "getwindowgeometry", "--shell", self.window).stdout
        size = dict(line.split("=") for line in geometry.split())
        return int(size["WIDTH"]), int(size["HEIGHT"])

    def wheel(self, button):
        """Turns the wheel over the middle of the window (over the page, below the toolbar), then parks the mouse."""
        width, height = self.window_size()
        self.node.x_run("xdotool", "mousemove", "--window", self.window, str(width // 2), str(height // 2))
        self.node.x_run("xdotool", "click", "--repeat", "30", "--delay", "10", button)
        self.park_mouse()

    def check_page(self, key, name, must_scroll=False):
        """Opens the page; whether it shows its left edge, and whether it scrolls sideways. Leaves it scrolled right.

        With must_scroll, waits until the scrolled page shows (a page that never does fails the wait)."""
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
        if must_scroll:
            wait_until(lambda: not same_picture(left, node.screenshot(name + "_wheel_right")), 30, interval=0.2,
                       what="%s to scroll sideways" % name)
            scrolls = True
        else:
            scrolls = not same_picture(left, node.screenshot(name + "_wheel_right"))
        print("%s: opened at its left edge: %s; scrolls sideways: %s" % (name, at_start, scrolls))
        return at_start, scrolls


def same_picture(a, b):
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    return r.stderr.strip().split()[0] == "0"


if __name__ == "__main__":
    GuiPageStartTest().main()
