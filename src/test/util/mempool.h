// Transactions, pool entries and a removal-event journal for mempool tests
// and benchmarks.
#ifndef VORN_TEST_UTIL_MEMPOOL_H
#define VORN_TEST_UTIL_MEMPOOL_H

#include <amount.h>
#include <mempool_removal_reason.h>
#include <mw/models/block/Block.h>
#include <mw/models/tx/TransactionChecks.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <scheduler.h>
#include <test/util/mweb_fixtures.h>
#include <txmempool.h>
#include <uint256.h>
#include <validationinterface.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mempool_test {

/** MWEB outputs, kernels and inputs; every output id and kernel id is new. */
class MwebParts
{
public:
    Output NewOutput(bool standard_fields = true, std::vector<uint8_t> message_extra = {})
    {
        const std::vector<uint8_t> commit = Numbered(33, 0x08);
        auto proof = std::make_shared<const RangeProof>(mwtest::Fill(RangeProof::SIZE, 0x33));
        const OutputMessage message(standard_fields ? 0x01 : 0x00, PublicKey(mwtest::Fill(33, 0x34)), 0x35, 7,
                                    BigInt<16>(mwtest::Fill(16, 0x36)), std::move(message_extra));
        return Output(Commitment(commit), PublicKey(mwtest::Fill(33, 0x31)), PublicKey(Numbered(33, 0x02)), message, proof,
                      Signature(mwtest::Fill(64, 0x37)));
    }

    Kernel NewKernel(std::optional<CAmount> fee = 0, std::vector<PegOutCoin> pegouts = {}, bool stealth = false,
                     std::vector<uint8_t> extra = {})
    {
        uint8_t features = 0;
        if (fee) features |= uint8_t(KernelFeature::Fee);
        if (!pegouts.empty()) features |= uint8_t(KernelFeature::PegOut);
        if (stealth) features |= uint8_t(KernelFeature::StealthExcess);
        if (!extra.empty()) features |= uint8_t(KernelFeature::ExtraData);
        std::optional<PublicKey> excess_key;
        if (stealth) excess_key = PublicKey(mwtest::Fill(33, 0x44));
        return Kernel(features, fee, std::nullopt, std::move(pegouts), std::nullopt, excess_key, std::move(extra),
                      Commitment(Numbered(33, 0x09)), Signature(mwtest::Fill(64, 0x45)));
    }

    /** An input that spends the output (commitment and receiver key match it). */
    static Input Spend(const Output& output, std::vector<uint8_t> extra = {})
    {
        return Input(extra.empty() ? 0x00 : 0x02, output.GetOutputID(), output.GetCommitment(), std::nullopt,
                     output.GetReceiverPubKey(), std::move(extra), Signature(mwtest::Fill(64, 0x46)));
    }

    static mw::Transaction::CPtr Body(std::vector<Input> inputs, std::vector<Output> outputs, std::vector<Kernel> kernels)
    {
        return MakeSortedTransaction(BlindingFactor(mwtest::Fill(32, 0x51)), BlindingFactor(mwtest::Fill(32, 0x52)),
                                     std::move(inputs), std::move(outputs), std::move(kernels));
    }

private:
    /** n bytes: a prefix byte, then the counter, then filler. */
    std::vector<uint8_t> Numbered(size_t n, uint8_t prefix)
    {
        std::vector<uint8_t> bytes = mwtest::Fill(n, 0x5a);
        bytes[0] = prefix;
        const uint32_t c = ++m_counter;
        for (int i = 0; i < 4; ++i) bytes[1 + i] = uint8_t(c >> (8 * i));
        return bytes;
    }

    uint32_t m_counter{0};
};

/** A version-2 transaction spending the outpoints, with one output per value and an optional MWEB part. */
inline CTransactionRef MakeTx(const std::vector<COutPoint>& spends, const std::vector<CAmount>& values,
                              mw::Transaction::CPtr mweb = nullptr, uint32_t sequence = CTxIn::SEQUENCE_FINAL,
                              uint32_t lock_time = 0)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.nLockTime = lock_time;
    for (const COutPoint& prevout : spends) mtx.vin.emplace_back(prevout, CScript(), sequence);
    for (const CAmount value : values) mtx.vout.emplace_back(value, CScript() << OP_TRUE);
    mtx.mweb_transaction = std::move(mweb);
    return MakeTransactionRef(std::move(mtx));
}

/** An outpoint of a transaction that is not in any pool. */
inline COutPoint ChainOutpoint(uint32_t n, uint32_t index = 0)
{
    uint256 hash;
    hash.data()[0] = 0xc0;
    for (int i = 0; i < 4; ++i) hash.data()[1 + i] = uint8_t(n >> (8 * i));
    return COutPoint(hash, index);
}

/** Entry values of the tests: a fee, a time, a height, the spends-coinbase flag, the sigop cost and its rate. */
struct EntryMaker {
    CAmount fee{1000};
    int64_t time{0};
    unsigned int height{1};
    bool spends_coinbase{false};
    int64_t sigops{0};
    unsigned int bytes_per_sigop{DEFAULT_BYTES_PER_SIGOP};

    CTxMemPoolEntry operator()(const CTransactionRef& tx) const
    {
        return CTxMemPoolEntry(tx, fee, time, height, spends_coinbase, sigops, LockPoints{}, bytes_per_sigop);
    }
    EntryMaker& BytesPerSigop(unsigned int b) { bytes_per_sigop = b; return *this; }
    EntryMaker& Fee(CAmount f) { fee = f; return *this; }
    EntryMaker& Time(int64_t t) { time = t; return *this; }
    EntryMaker& Sigops(int64_t s) { sigops = s; return *this; }
    EntryMaker& SpendsCoinbase(bool b) { spends_coinbase = b; return *this; }
};

/** A block holding the transactions and, when kernels are given, an MWEB block with them. */
inline CBlock MakeBlock(std::vector<CTransactionRef> txs, std::vector<Kernel> kernels = {}, std::vector<Output> outputs = {})
{
    CBlock block;
    block.vtx = std::move(txs);
    if (!kernels.empty()) {
        block.mweb_extension = std::make_shared<const mw::Block>(mwtest::MakeHeader(), TxBody({}, std::move(outputs), std::move(kernels)));
    }
    return block;
}

/** One delivered TransactionRemovedFromMempool. */
struct Removal {
    uint256 txid;
    MemPoolRemovalReason reason;
    uint64_t sequence;
};

/** One delivered TransactionAddedToMempool. */
struct Addition {
    uint256 txid;
    uint64_t sequence;
};

/**
 * Records the removal and addition events. The validation signals are
 * attached to a scheduler that no thread runs; Drain and DrainAdditions
 * deliver what is queued.
 */
class RemovalJournal : public CValidationInterface
{
public:
    RemovalJournal()
    {
        GetValidationSignals().RegisterBackgroundSignalScheduler(m_scheduler);
        RegisterValidationInterface(this);
    }
    ~RemovalJournal()
    {
        GetValidationSignals().DrainBackgroundCallbacks();
        DeregisterValidationInterface(this);
        GetValidationSignals().DetachBackgroundSignalScheduler();
    }
    RemovalJournal(const RemovalJournal&) = delete;
    RemovalJournal& operator=(const RemovalJournal&) = delete;

    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t sequence) override
    {
        m_removals.push_back(Removal{tx->GetHash(), reason, sequence});
    }

    void TransactionAddedToMempool(const CTransactionRef& tx, uint64_t sequence) override
    {
        m_additions.push_back(Addition{tx->GetHash(), sequence});
    }

    /** Delivers the queued events and hands over the removals recorded since the last call. */
    std::vector<Removal> Drain()
    {
        GetValidationSignals().DrainBackgroundCallbacks();
        return std::exchange(m_removals, {});
    }

    /** Delivers the queued events and hands over the additions recorded since the last call. */
    std::vector<Addition> DrainAdditions()
    {
        GetValidationSignals().DrainBackgroundCallbacks();
        return std::exchange(m_additions, {});
    }

private:
    CScheduler m_scheduler;
    std::vector<Removal> m_removals;
    std::vector<Addition> m_additions;
};

} // namespace mempool_test

#endif // VORN_TEST_UTIL_MEMPOOL_H
