#!/usr/bin/env python3
"""Payment URIs handed to the running vorn-qt: a second start with a URI
exits 0 and the first takes the request; an unparsable URI ends in a warning
notification (a tray balloon: the display has a tray and no notification
service)."""
from framework.gui import GuiTestFramework
from framework.util import assert_equal, wait_until


class GuiUriTest(GuiTestFramework):
    def run_test(self):
        first = self.add_gui_node(["-splash=0"], tray=True)
        first.start()
        first.wait_for_window("Vorn Core - [regtest]")
        first.createwallet("payer")
        address = first.get_wallet_rpc("payer").getnewaddress()
        # A fresh block: the overlay slides away, so the screenshot shows the send page.
        first.generatetoaddress(1, address)

        self.second_start(first, "vorn:%s?amount=1.5&label=Rent" % address, "valid")
        first.screenshot("send_page_from_uri")

        before = set(first.visible_windows())
        self.second_start(first, "vorn:%s?amount=notanumber" % address, "unparsable")
        # The warning shows as a balloon beside the tray: a new window of vorn-qt.
        wait_until(lambda: set(first.visible_windows()) - before, 30, what="the warning balloon")
        first.screenshot("unparsable_uri_warning")
        assert_equal(first.getblockchaininfo()["chain"], "regtest")
        first.stop()

    def second_start(self, first, uri, what):
        second = self.add_gui_node()
        second.launch(program_args=["-regtest", "-datadir=" + first.datadir, uri])
        second.wait_for_exit(0)
        assert "Shutdown: done" not in second.read_stderr(), what


if __name__ == "__main__":
    GuiUriTest().main()
