// A valid block on a regtest chain past MWEB activation, holding a peg-in
// and a spend of two MWEB coins, with one field of its extension block or
// one witness item of a transaction changed by the input. The block checks
// and a trial connection (TestBlockValidity) either refuse the changed block
// or it is byte for byte the block it came from: no bytes that the block's
// hash leaves uncovered may be accepted in another form. A refused block is
// then submitted as a received one (ProcessNewBlock), and the honest block
// of its hash after it must become the tip: the refusal may not leave the
// hash marked invalid or a body stored under it. Each run gives the honest
// block a header of its own (a version bit pattern), and invalidates it
// after, so the next run finds the same parent and coins.
//
// Input: byte 0 the kind of change, bytes 1..4 a position (little-endian),
// the rest the new bytes.
//   0: overwrite extension-block bytes at the position
//   1: copy 33 bytes within the extension block (position: source, then
//      destination in the payload's first four bytes)
//   2: swap the commitments of the first two inputs
//   3: replace a witness item of a transaction with the payload
//   4: give a kernel (position: which) the lock height in the payload's
//      first four bytes, its features and other fields kept
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/validation.h>
#include <mw/models/block/Block.h>
#include <mw/models/tx/Kernel.h>
#include <primitives/block.h>
#include <streams.h>
#include <test/util/regtest_harness.h>
#include <validation.h>
#include <version.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

struct Setup {
    regtest::RegtestHarness h;
    CBlock honest;
    size_t mweb_start{0}; // where the extension block's bytes begin

    Setup()
    {
        h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
        regtest::BlockContents two;
        h.AddPegIn(two);
        h.AddPegIn(two);
        h.MineBlock(two);
        const std::vector<nodetest::WalletCoin> coins = h.MwebCoins();
        FUZZ_ASSERT(coins.size() >= 3);
        regtest::BlockContents contents;
        h.AddPegIn(contents);
        std::vector<nodetest::WalletCoin> created;
        const uint64_t value = coins[1].value + coins[2].value - 100000;
        contents.mweb_txs.emplace_back(h.MwebWallet().Pay({coins[1], coins[2]}, {value}, created), std::vector<PegInCoin>{});
        honest = h.MakeBlock(contents);
        CBlock without_mweb = honest;
        without_mweb.mweb_extension.reset();
        mweb_start = Serialize(without_mweb).size(); // the presence byte 0 stands where 1 and the block begin
        FUZZ_ASSERT(Valid(honest));
    }

    static std::vector<uint8_t> Serialize(const CBlock& block)
    {
        CDataStream s(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        s << block;
        return std::vector<uint8_t>(s.begin(), s.end());
    }

    bool Valid(const CBlock& block) const
    {
        LOCK(g_chain_mutex);
        BlockValidationState state;
        return TestBlockValidity(state, h.Params(), block, h.Tip(), true, true);
    }

    /** The honest block under a header not used before. */
    CBlock NextHonest()
    {
        CBlock block = honest;
        block.nVersion = honest.nVersion ^ static_cast<int32_t>((++m_runs & 0xfffff) << 8);
        h.Remine(block, false);
        return block;
    }

    /** The refused twin as a received block, then the honest one, which must become the tip; then back to its parent. */
    void TwinThenHonest(const CBlock& twin, const CBlock& honest_block)
    {
        CBlockIndex* const parent = h.Tip();
        bool new_block = false;
        (void)h.Chainman().ProcessNewBlock(h.Params(), std::make_shared<const CBlock>(twin), true, &new_block);
        FUZZ_ASSERT(h.Tip() == parent);
        FUZZ_ASSERT(h.Chainman().ProcessNewBlock(h.Params(), std::make_shared<const CBlock>(honest_block), true, &new_block));
        CBlockIndex* const tip = h.Tip();
        FUZZ_ASSERT(tip->GetBlockHash() == honest_block.GetHash());
        BlockValidationState state;
        FUZZ_ASSERT(h.Chainstate().InvalidateBlock(state, h.Params(), tip));
        FUZZ_ASSERT(h.Tip() == parent);
    }

private:
    uint32_t m_runs{0};
};

Setup& TheSetup() { return FuzzSetup<Setup>(); }

std::optional<CBlock> Read(const std::vector<uint8_t>& bytes)
{
    try {
        CDataStream s(bytes, STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        CBlock block;
        s >> block;
        if (!s.empty()) return std::nullopt;
        return block;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::optional<CBlock> Mutate(const Setup& setup, const CBlock& honest, const uint8_t* data, size_t size)
{
    if (size < 5) return std::nullopt;
    const uint8_t kind = data[0] % 5;
    const uint32_t pos = U32(data + 1);
    const uint8_t* payload = data + 5;
    const size_t payload_size = size - 5;
    const std::vector<uint8_t> honest_bytes = Setup::Serialize(honest);
    std::vector<uint8_t> bytes = honest_bytes;
    const size_t mweb_size = bytes.size() - setup.mweb_start;
    switch (kind) {
    case 0: {
        const size_t at = setup.mweb_start + pos % mweb_size;
        const size_t n = std::min(payload_size, bytes.size() - at);
        std::copy(payload, payload + n, bytes.begin() + at);
        return Read(bytes);
    }
    case 1: {
        if (payload_size < 4 || mweb_size < 33) return std::nullopt;
        const size_t from = setup.mweb_start + pos % (mweb_size - 32);
        const size_t to = setup.mweb_start + U32(payload) % (mweb_size - 32);
        std::memmove(bytes.data() + to, honest_bytes.data() + from, 33);
        return Read(bytes);
    }
    case 2: {
        const std::vector<Input>& inputs = honest.mweb_extension->GetInputs();
        if (inputs.size() < 2) return std::nullopt;
        std::vector<Input> swapped;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const Input& in = inputs[i];
            const Input& other = inputs[i < 2 ? 1 - i : i];
            swapped.emplace_back(in.GetFeatures(), in.GetOutputID(), other.GetCommitment(), in.GetInputPubKey(), in.GetOutputPubKey(),
                                 in.GetExtraData(), in.GetSignature());
        }
        CBlock block = honest;
        const mw::Block& ext = *block.mweb_extension;
        block.mweb_extension = std::make_shared<const mw::Block>(ext.GetHeader(), TxBody(swapped, ext.GetOutputs(), ext.GetKernels()));
        return block;
    }
    case 4: {
        if (payload_size < 4) return std::nullopt;
        const mw::Block& ext = *honest.mweb_extension;
        std::vector<Kernel> kernels = ext.GetKernels();
        if (kernels.empty()) return std::nullopt;
        Kernel& k = kernels[pos % kernels.size()];
        k = Kernel(k.GetFeatures() | static_cast<uint8_t>(KernelFeature::HeightLock), k.GetFee(), k.GetPegIn(), k.GetPegOuts(),
                   static_cast<int32_t>(U32(payload) & 0x7fffffff), k.GetStealthExcess(), k.GetExtraData(), k.GetExcess(),
                   k.GetSignature());
        CBlock block = honest;
        block.mweb_extension = std::make_shared<const mw::Block>(ext.GetHeader(), TxBody(ext.GetInputs(), ext.GetOutputs(), kernels));
        return block;
    }
    default: {
        CBlock block = honest;
        std::vector<std::pair<size_t, size_t>> items; // (transaction, input) with a witness
        for (size_t t = 0; t < block.vtx.size(); ++t) {
            for (size_t i = 0; i < block.vtx[t]->vin.size(); ++i) {
                if (!block.vtx[t]->vin[i].scriptWitness.IsEmpty()) items.emplace_back(t, i);
            }
        }
        if (items.empty()) return std::nullopt;
        const auto [t, i] = items[pos % items.size()];
        CMutableTransaction tx(*block.vtx[t]);
        std::vector<std::vector<unsigned char>>& stack = tx.vin[i].scriptWitness.stack;
        stack[(pos >> 8) % stack.size()] = std::vector<unsigned char>(payload, payload + payload_size);
        block.vtx[t] = MakeTransactionRef(std::move(tx));
        return block;
    }
    }
}

FuzzSeeds MakeSeeds()
{
    FuzzSeeds seeds;
    const auto seed = [&](const std::string& name, uint8_t kind, uint32_t pos, std::vector<uint8_t> payload) {
        std::vector<uint8_t> bytes{kind, uint8_t(pos), uint8_t(pos >> 8), uint8_t(pos >> 16), uint8_t(pos >> 24)};
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        seeds.emplace_back(name, bytes);
    };
    seed("overwrite_header_height", 0, 0, {0x01});
    seed("overwrite_first_input", 0, 200, std::vector<uint8_t>(33, 0x08));
    seed("copy_field", 1, 260, {0x10, 0x01, 0x00, 0x00});
    seed("swap_commitments", 2, 0, {});
    seed("witness_item", 3, 0, std::vector<uint8_t>(72, 0x30));
    seed("kernel_lock_height", 4, 0, {0xa0, 0x86, 0x01, 0x00}); // 100000, not reached
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    Setup& setup = TheSetup();
    const CBlock honest = setup.NextHonest();
    const std::optional<CBlock> mutated = Mutate(setup, honest, data, size);
    if (!mutated) return 0;
    if (setup.Valid(*mutated)) {
        FUZZ_ASSERT(Setup::Serialize(*mutated) == Setup::Serialize(honest));
        return 0;
    }
    setup.TwinThenHonest(*mutated, honest);
    return 0;
}
