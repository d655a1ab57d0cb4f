// Test helper: opens (or starts) the regtest chain of a data directory and
// mines, connects and flushes one block after another until it is killed.
// Every other block spends a mature coinbase output when there is one (past the
// MWEB activation height into a peg-in); from that height on the blocks carry
// extension blocks.
//
// Usage: connect_crash_helper <datadir> [-option=value ...]
// Prints "ready <height>\n" once the chain is open.

#include <chain.h>
#include <consensus/validation.h>
#include <init_options.h>
#include <sync.h>
#include <test/util/regtest_harness.h>
#include <util/system.h>
#include <validation.h>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    lockorder::SetEnabled(true); // as in the unit-test binaries
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <datadir> [-option=value ...]\n", argv[0]);
        return 2;
    }
    try {
        regtest::RegtestHarness h(fs::PathFromString(argv[1]));
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            const size_t eq = arg.find('=');
            if (eq == std::string::npos) return 2;
            g_option_manager.OverrideOption(arg.substr(0, eq), arg.substr(eq + 1));
        }
        h.Chainstate().CoinsDB().SetWriteOptions(ReadCoinsDBOptions(g_option_manager));
        std::printf("ready %d\n", h.Tip()->nHeight);
        std::fflush(stdout);
        while (true) {
            regtest::BlockContents contents;
            // Every other block, so that mature outputs are left for the first MWEB block's peg-in.
            if (h.Tip()->nHeight % 2 == 0 && !h.MatureCoinbases().empty()) {
                if (IsMwebActiveAfter(h.Tip(), h.Params().GetConsensus())) {
                    // Past activation the spend is a peg-in, so that the MWEB state changes too.
                    h.AddPegIn(contents);
                } else {
                    const regtest::SpendableOutput out = h.TakeMatureCoinbase();
                    contents.txs.push_back(h.Spend(out, {CTxOut(out.amount - 1000, h.KeyScript())}));
                    contents.fees = 1000;
                }
            }
            h.MineBlock(contents);
            h.Flush();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "connect_crash_helper: %s\n", e.what());
        return 3;
    }
}
