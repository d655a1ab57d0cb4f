// Test helper: mines a regtest chain with MWEB outputs and prints its blocks
// (heights 1 to <last height>), one hex-encoded block per line, for a node
// under test to take with submitblock.
//
// The first MWEB block (432) pegs in one output; block 433 spends it into
// three outputs; block 434 pegs in one more; later blocks carry empty
// extension blocks, or, with "spends", each spends the change of the spend
// before it into two outputs (an input, two outputs and a kernel with a
// fee). Block i has the time <first time> + i.
//
// Usage: mweb_chain_helper <first time> <last height> [spends]

#include <chain.h>
#include <primitives/block.h>
#include <streams.h>
#include <sync.h>
#include <test/util/regtest_harness.h>
#include <util/strencodings.h>
#include <version.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    lockorder::SetEnabled(true); // as in the unit-test binaries
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "spends")) {
        std::fprintf(stderr, "usage: %s <first time> <last height> [spends]\n", argv[0]);
        return 2;
    }
    try {
        const uint32_t first_time = static_cast<uint32_t>(std::stoul(argv[1]));
        const int last_height = std::stoi(argv[2]);
        const bool spends = argc == 4;
        regtest::RegtestHarness h;
        std::optional<nodetest::WalletCoin> change; // of the last spend
        while (h.Tip()->nHeight < last_height) {
            const int height = h.Tip()->nHeight + 1;
            regtest::BlockContents contents;
            contents.time = first_time + height;
            if (height == regtest::MWEB_ACTIVATION_HEIGHT + 1) {
                const nodetest::WalletCoin coin = h.MwebCoins().at(0);
                const uint64_t fee = 1000;
                std::vector<nodetest::WalletCoin> created;
                const uint64_t part = 100000000;
                contents.mweb_txs.emplace_back(h.MwebWallet().Pay({coin}, {part, part, coin.value - 2 * part - fee}, created),
                                               std::vector<PegInCoin>{});
                contents.fees += fee;
                change = created.back();
            } else if (height == regtest::MWEB_ACTIVATION_HEIGHT + 2) {
                h.AddPegIn(contents);
            } else if (spends && change) {
                const uint64_t fee = 1000;
                const uint64_t part = 1000000;
                std::vector<nodetest::WalletCoin> created;
                contents.mweb_txs.emplace_back(h.MwebWallet().Pay({*change}, {part, change->value - part - fee}, created),
                                               std::vector<PegInCoin>{});
                contents.fees += fee;
                change = created.back();
            }
            const CBlock block = h.MakeBlock(contents);
            BlockValidationState state;
            if (!h.ProcessBlock(block, state)) throw std::runtime_error("block " + std::to_string(height) + ": " + state.ToString());
            CDataStream stream(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
            stream << block;
            std::printf("%s\n", BytesToHex(MakeUCharSpan(stream)).c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mweb_chain_helper: %s\n", e.what());
        return 3;
    }
}
