// Fully signed MWEB transactions for the node tests: a tiny wallet that
// pays itself, spends its own coins and pegs in and out.
#ifndef VORN_ZURER_TEST_NODE_TEST_WALLET_H
#define VORN_ZURER_TEST_NODE_TEST_WALLET_H

#include <mw/common/Logger.h>
#include <mw/crypto/Hasher.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/SecretKeys.h>
#include <mw/models/tx/InputBuilder.h>
#include <mw/models/tx/KernelBuilder.h>
#include <mw/models/tx/OutputBuilder.h>
#include <mw/models/tx/TransactionChecks.h>
#include <mw/wallet/Keychain.h>
#include <test/util/mw_log_guard.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nodetest {

// A coin the wallet can spend again: its output together with the two secrets the output hides.
// Pay needs value to be the exact amount committed to, because the blind is switched with it
// before it enters the sums.
struct WalletCoin {
    Output output;
    BlindingFactor blind; // raw, before switching
    uint64_t value;
    const mw::Hash& id() const { return output.GetOutputID(); }
};

// What an input states in place of its coin's own id or commitment (for
// transactions that restate a coin wrongly); unset fields keep the coin's.
struct Restated {
    // Replaces only what the input says. Pay still takes the spend key, blind and value from the
    // real coin, so a false commitment here leaves the kernel sums unbalanced.
    std::optional<mw::Hash> output_id;
    std::optional<Commitment> commitment;
};

class TestWallet
{
public:
    TestWallet()
    {
        // The address pairs B, the public spend key, with B times the scan key; the same two
        // secrets let CoinKey find the spend key of outputs sent here.
        m_address = StealthAddress(PublicKeyOps::MultiplyKey(PublicKeyOps::Calculate(m_spend), m_scan),
                                   PublicKeyOps::Calculate(m_spend));
    }

    // Spends the coins into new coins of the given values. The kernel takes
    // fee = inputs + pegin - outputs - pegouts.
    mw::Transaction::CPtr Pay(const std::vector<WalletCoin>& spends, const std::vector<uint64_t>& values,
                              std::vector<WalletCoin>& created, std::optional<CAmount> pegin = std::nullopt,
                              std::vector<PegOutCoin> pegouts = {}, const std::vector<Restated>& restated = {},
                              std::optional<int32_t> lock_height = std::nullopt)
    {
        // Running balance that ends up as the kernel fee. Spending a coin of 50000 into 30000 and
        // 19000 with no peg-in leaves 1000. It is not clamped, so asking for more than was put in
        // gives a negative fee.
        int64_t fee = pegin.value_or(0);
        std::vector<Input> inputs;
        std::vector<BlindingFactor> pos_blinds, neg_blinds;
        std::vector<BlindingFactor> pos_stealth, neg_stealth;
        for (size_t i = 0; i < spends.size(); ++i) {
            const WalletCoin& coin = spends[i];
            // The list may be shorter than spends; coins past its end are stated truthfully.
            const Restated restate = i < restated.size() ? restated[i] : Restated{};
            const SecretKey input_key = NextKey();
            const SecretKey coin_key = CoinKey(coin.output);
            inputs.push_back(CreateMwebInput(restate.output_id.value_or(coin.id()), restate.commitment.value_or(coin.output.GetCommitment()),
                                             input_key, coin_key));
            neg_blinds.push_back(PedersenOps::BlindSwitch(coin.blind, coin.value));
            pos_stealth.push_back(BlindingFactor(input_key.GetBigInt()));
            neg_stealth.push_back(BlindingFactor(coin_key.GetBigInt()));
            fee += static_cast<int64_t>(coin.value);
        }
        std::vector<Output> outputs;
        for (uint64_t value : values) {
            const SecretKey sender = NextKey();
            BlindingFactor blind;
            outputs.push_back(CreateMwebOutput(&blind, sender, m_address, value));
            // New coins are appended, so what the caller already had in created stays there.
            created.push_back(WalletCoin{outputs.back(), blind, value});
            pos_blinds.push_back(PedersenOps::BlindSwitch(blind, value));
            pos_stealth.push_back(BlindingFactor(sender.GetBigInt()));
            fee -= static_cast<int64_t>(value);
        }
        for (const PegOutCoin& pegout : pegouts) fee -= pegout.GetAmount();

        // The offset goes on the negative side, so that excess + offset = output blinds - input
        // blinds, which is what the sums check expects.
        const BlindingFactor offset(NextKey().GetBigInt());
        neg_blinds.push_back(offset);
        const BlindingFactor excess = PedersenOps::SumBlindingFactors(pos_blinds, neg_blinds);
        std::vector<Kernel> kernels{CreateMwebKernel(excess, std::nullopt, CAmount{fee}, pegin, pegouts, lock_height)};
        // The kernel carries no stealth excess, so this offset alone has to make up the sender and
        // input keys less the coin keys.
        const BlindingFactor stealth_offset = PedersenOps::SumBlindingFactors(pos_stealth, neg_stealth);
        return MakeSortedTransaction(offset, stealth_offset, inputs, outputs, kernels);
    }

private:
    SecretKey NextKey()
    {
        // Keys follow from the counter alone: two new wallets hand out the same sequence, and
        // reordering the calls in Pay changes the keys that follow. Only the low 16 bits are
        // hashed, so the inputs repeat after 65536 calls.
        ++m_counter;
        return SecretKey(Blake3Hash32(std::vector<uint8_t>{0x6b, static_cast<uint8_t>(m_counter >> 8), static_cast<uint8_t>(m_counter)}));
    }

    SecretKey CoinKey(const Output& output) const
    {
        // The key exchange with the scan key gives the secret shared with the sender, which holds
        // only for outputs made to m_address.
        const PublicKey shared = PublicKeyOps::MultiplyKey(output.GetOutputMessage().GetKeyExchangePubKey(), m_scan);
        const mw::Hash t = TaggedHash(EHashTag::DERIVE, shared.vec());
        return mw::Keychain::DeriveCoinSpendKey(m_spend, SecretKey(t));
    }

    SecretKey m_scan{BigInt<32>::ValueOf(11)};
    SecretKey m_spend{BigInt<32>::ValueOf(23)};
    StealthAddress m_address;
    uint32_t m_counter{0};
};

// Collects the lines of the MWEB log sink while in scope.
class MwebLogLines
{
public:
    std::vector<std::string> Take()
    {
        // Swapping empties the store, so the next call returns only lines logged since this one.
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }

private:
    std::vector<std::string> m_lines;
    // Declared after m_lines so that it is destroyed first and the callback cannot write to a dead
    // vector. The callback holds this, so the object must stay where it was built.
    MwebLogSinkGuard m_sink{[this](const std::string& line) { m_lines.push_back(line); }};
};

} // namespace nodetest

#endif // VORN_ZURER_TEST_NODE_TEST_WALLET_H
