#!/usr/bin/env python3
"""vorn-qt stops whatever window is open: each window of the table is opened
in turn over a loaded wallet, then the program is stopped by RPC `stop` (by
SIGTERM in gui_shutdown_signal.py) and must exit 0 within a bounded wait. A
window that is modal in form but shown with show() (Sign / Verify Message)
used to hold the node's unload of the wallet for ever."""
from framework.gui import GuiTestFramework
from framework.util import TIMEOUT_FACTOR

MAIN_TITLE = "Vorn Core - [regtest]"
WALLET = "w"
# With the wallet's view in it (the title is matched as a regular expression by xdotool).
WALLET_TITLE = "Vorn Core - w - "
EXIT_WAIT = 30 * TIMEOUT_FACTOR

# name, the keys that open it (from the main window), a part of its title.
WINDOWS = [
    ("sign_message", ["alt+f", "m"], "Sign / Verify a Message"),
    ("verify_message", ["alt+f", "v"], "Sign / Verify a Message"),
    ("open_uri", ["alt+f", "u"], "Open vorn URI"),
    ("create_wallet", ["alt+f", "c"], "Create Wallet"),
    ("close_wallet_box", ["alt+f", "e"], "Close wallet"),
    ("backup_file_dialog", ["alt+f", "b"], "Backup Wallet"),
    ("psbt_file_dialog", ["alt+f", "l"], "Load Transaction Data"),
    ("encrypt_wallet", ["alt+s", "e"], "Encrypt wallet"),
    ("options", ["alt+s", "o"], "Options"),
    ("sending_addresses", ["alt+w", "s"], "Sending addresses"),
    ("node_window", ["ctrl+shift+d"], "Node window"),
    ("about", ["alt+h", "a"], "About Vorn Core"),
    ("command_line_options", ["alt+h", "c"], "Command-line options"),
]


class GuiShutdownTest(GuiTestFramework):
    #: "rpc" or "sigterm"
    stop_by = "rpc"

    def run_test(self):
        node = self.add_gui_node(["-splash=0"])
        node.start()
        node.wait_for_window(MAIN_TITLE)
        node.createwallet(WALLET)
        node.stop()
        for name, keys, title in WINDOWS:
            print("%s, stopped by %s" % (name, self.stop_by), flush=True)
            self.open_window(node, keys, title)
            if name == "sign_message":
                node.screenshot("sign_message_open")
            if self.stop_by == "rpc":
                node.rpc.stop()
            else:
                node.terminate()
            node.wait_for_exit(0, timeout=EXIT_WAIT)
            log = node.read_debug_log()
            assert log.rstrip().endswith("Shutdown: done"), log[-1500:]

    def open_window(self, node, keys, title):
        node.start()
        node.wait_for_window(MAIN_TITLE)
        node.loadwallet(WALLET)
        node.wait_for_window(WALLET_TITLE + "[regtest]")
        node.press_key(keys[0], WALLET_TITLE)
        for key in keys[1:]:
            node.press_key(key)
        node.wait_for_window(title, timeout=30)


if __name__ == "__main__":
    GuiShutdownTest().main()
