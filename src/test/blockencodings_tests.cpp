#include <blockencodings.h>

#include <streams.h>
#include <test/util/chain_guards.h>
#include <test/util/mempool.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/regtest_harness.h>
#include <txmempool.h>
#include <util/strencodings.h>
#include <validation.h>
#include <version.h>

#include <gtest/gtest.h>

namespace {

using mempool_test::ChainOutpoint;
using mempool_test::EntryMaker;
using mempool_test::MakeTx;

CBlockHeader FixedHeader()
{
    CBlockHeader h;
    h.nVersion = 0x20000000;
    h.hashPrevBlock = uint256S(std::string(64, '1'));
    h.hashMerkleRoot = uint256S(std::string(64, '2'));
    h.nTime = 1600000000;
    h.nBits = 0x207fffff;
    h.nNonce = 7;
    return h;
}

CTransactionRef Coinbase()
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(), CScript() << OP_1, uint32_t{CTxIn::SEQUENCE_FINAL});
    mtx.vout.emplace_back(50 * COIN, CScript() << OP_TRUE);
    return MakeTransactionRef(std::move(mtx));
}

/** A block of the coinbase and n spends. */
CBlock BlockWith(size_t n)
{
    CBlock block(FixedHeader());
    block.vtx.push_back(Coinbase());
    for (size_t i = 0; i < n; i++) block.vtx.push_back(MakeTx({ChainOutpoint(uint32_t(i))}, {CAmount(1000 + i)}));
    return block;
}

std::string Hex(const std::vector<unsigned char>& v) { return BytesToHex(Span<const uint8_t>(v.data(), v.size())); }

template <typename T>
std::vector<unsigned char> Ser(const T& obj, int version = PROTOCOL_VERSION)
{
    std::vector<unsigned char> out;
    CVectorWriter(STREAM_TYPE_NETWORK, version, out, 0, obj);
    return out;
}

template <typename T>
T Deser(const std::vector<unsigned char>& bytes, int version = PROTOCOL_VERSION)
{
    CDataStream s(Span<const uint8_t>(bytes.data(), bytes.size()), STREAM_TYPE_NETWORK, version);
    T out;
    s >> out;
    return out;
}

/** The text of the read failure, without the stream library's suffix; empty when the read succeeds. */
std::string ReadError(const std::vector<unsigned char>& bytes, int version = PROTOCOL_VERSION)
{
    try {
        Deser<CBlockHeaderAndShortTxIDs>(bytes, version);
    } catch (const std::ios_base::failure& e) {
        const std::string what = e.what();
        return what.substr(0, what.find(": iostream error"));
    }
    return "";
}

TEST(blockencodings_tests, ShortIdKeysAndSipHashKnownAnswers)
{
    // Keys and short id computed independently (hashlib SHA-256 and a Python SipHash-2-4).
    CBlock block = BlockWith(0);
    CBlockHeaderAndShortTxIDs cmpct(block, true, 0x0102030405060708ULL);
    EXPECT_EQ(cmpct.m_short_id_k0, 0x0d945b49ef8788aaULL);
    EXPECT_EQ(cmpct.m_short_id_k1, 0x0799c77e937f0cb4ULL);
    uint256 hash;
    for (int i = 0; i < 32; i++) hash.data()[i] = uint8_t(i);
    EXPECT_EQ(cmpct.ShortIdOf(hash), 0xb6d0ded946ffULL);
}

TEST(blockencodings_tests, CmpctBlockEncoding)
{
    const CBlock block = BlockWith(1);
    const CBlockHeaderAndShortTxIDs cmpct(block, true, 0x0102030405060708ULL);
    const std::string header_hex =
        "00000020" + std::string(64, '1') + std::string(64, '2') + "00105e5fffff7f2007000000";
    const uint64_t sid = cmpct.ShortIdOf(block.vtx[1]->GetWitnessTxid());
    std::string sid_hex;
    for (int i = 0; i < 6; i++) sid_hex += strprintf("%02x", unsigned((sid >> (8 * i)) & 0xff));
    const std::string coinbase_hex = Hex(Ser(*block.vtx[0], PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB));

    // Without MWEB data there is no flag byte; with it a 0 flag byte ends the record.
    const std::string expected = header_hex + "0807060504030201" + "01" + sid_hex + "01" + "00" + coinbase_hex;
    EXPECT_EQ(Hex(Ser(cmpct, PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB)), expected);
    EXPECT_EQ(Hex(Ser(cmpct)),
              header_hex + "0807060504030201" + "01" + sid_hex + "01" + "00" + Hex(Ser(*block.vtx[0])) + "00");

    // Round trip at both flags; the keys are derived on reading.
    for (int version : {PROTOCOL_VERSION, PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB}) {
        const auto back = Deser<CBlockHeaderAndShortTxIDs>(Ser(cmpct, version), version);
        EXPECT_EQ(back.m_short_ids, cmpct.m_short_ids);
        EXPECT_EQ(back.m_short_id_k0, cmpct.m_short_id_k0);
        ASSERT_EQ(back.m_prefilled.size(), 1u);
        EXPECT_EQ(back.m_prefilled[0].tx->GetHash(), block.vtx[0]->GetHash());
    }

    // By txid for peers without witness data.
    const CBlockHeaderAndShortTxIDs by_txid(block, false, 1);
    EXPECT_EQ(by_txid.m_short_ids[0], by_txid.ShortIdOf(block.vtx[1]->GetHash()));
}

TEST(blockencodings_tests, MalformedRecordsFailWhileReading)
{
    const std::string header_nonce = "00000020" + std::string(128, '0') + "00105e5fffff7f2007000000" + "0807060504030201";
    // A short-id count far beyond the payload ends the read at the end of the data.
    EXPECT_EQ(ReadError(DecodeHexString(header_nonce + "fe00000001" + "010203040506")), "CDataStream::read(): end of data");
    // A prefilled index above 65535.
    EXPECT_EQ(ReadError(DecodeHexString(header_nonce + "00" + "01" + "fe00000100")), "CompactSize exceeds limit of type");
    // More than 65535 slots.
    std::vector<unsigned char> bytes = DecodeHexString(header_nonce + "fe00000100");
    bytes.resize(bytes.size() + 65536 * 6, 0x01);
    bytes.push_back(0); // no prefilled
    EXPECT_EQ(ReadError(bytes, PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB), "indexes overflowed 16 bits");
    // A short id above 48 bits cannot be written.
    CBlockHeaderAndShortTxIDs cmpct(BlockWith(0), true, 1);
    cmpct.m_short_ids.push_back(1ULL << 48);
    EXPECT_THROW(Ser(cmpct), std::ios_base::failure);
}

TEST(blockencodings_tests, DifferentialIndexes)
{
    // Prefilled positions 0 and 5 are sent as 0 and 4.
    CBlockHeaderAndShortTxIDs cmpct;
    cmpct.m_header = FixedHeader();
    cmpct.m_prefilled = {PrefilledTx{0, Coinbase()}, PrefilledTx{4, Coinbase()}};
    cmpct.m_short_ids = {1, 2, 3, 4};
    PartiallyDownloadedBlock partial(nullptr);
    ASSERT_EQ(partial.Prepare(cmpct, {}), ReconstructionResult::OK);
    EXPECT_TRUE(partial.IsTxAvailable(0));
    EXPECT_TRUE(partial.IsTxAvailable(5));
    EXPECT_FALSE(partial.IsTxAvailable(4));
    // An index past the last slot is invalid.
    cmpct.m_prefilled[1].index = 5;
    PartiallyDownloadedBlock beyond(nullptr);
    EXPECT_EQ(beyond.Prepare(cmpct, {}), ReconstructionResult::INVALID);

    // "getblocktxn" positions 3, 4, 10 are written 3, 0, 5.
    const BlockTxnRequest req{uint256::ONE, {3, 4, 10}};
    const std::vector<unsigned char> bytes = Ser(req);
    EXPECT_EQ(BytesToHex(Span<const uint8_t>(bytes.data() + 32, bytes.size() - 32)), "03030005");
    EXPECT_EQ(Deser<BlockTxnRequest>(bytes).indexes, req.indexes);
    EXPECT_THROW(Ser(BlockTxnRequest{uint256::ONE, {4, 4}}), std::ios_base::failure);
    // 65535 is the last position that can be read.
    std::vector<unsigned char> over = Ser(BlockTxnRequest{uint256::ONE, {}});
    over.back() = 2;
    for (uint8_t b : {0xfd, 0xff, 0xff, 0x00}) over.push_back(b);
    EXPECT_THROW(Deser<BlockTxnRequest>(over), std::ios_base::failure);
}

class blockencodings_pool_tests : public ::testing::Test
{
protected:
    ChainParamsGuard chain{"regtest"};
    CTxMemPool pool;

    void Add(const CTransactionRef& tx)
    {
        LOCK(pool.m_pool_mutex);
        pool.AddEntryWithAncestors(EntryMaker()(tx));
    }
};

TEST_F(blockencodings_pool_tests, PrepareAndAssembleFromPoolExtrasAndMissing)
{
    const CBlock block = BlockWith(6);
    Add(block.vtx[1]);
    Add(block.vtx[2]);
    Add(block.vtx[3]);
    const CBlockHeaderAndShortTxIDs cmpct(block, true, 99);
    // The extra ring gives tx 4 and, for tx 5's slot, a wrong transaction first and then the right one:
    // the slot is emptied again and must be requested.
    // (An empty slot of the ring holds no transaction.)
    const ExtraTxns extras = {{uint256(), nullptr},
                              {block.vtx[4]->GetWitnessTxid(), block.vtx[4]},
                              {block.vtx[5]->GetWitnessTxid(), block.vtx[1]},
                              {block.vtx[5]->GetWitnessTxid(), block.vtx[5]}};
    PartiallyDownloadedBlock partial(&pool);
    partial.m_check_block = [](const CBlock&, BlockValidationState&, const Consensus::Params&, bool, bool) { return true; };
    ASSERT_EQ(partial.Prepare(cmpct, extras), ReconstructionResult::OK);
    EXPECT_EQ(partial.m_prefilled_count, 1u);
    EXPECT_EQ(partial.m_mempool_count, 4u);
    EXPECT_EQ(partial.m_extra_count, 1u);
    std::vector<size_t> missing;
    for (size_t i = 0; i < cmpct.SlotCount(); i++) {
        if (!partial.IsTxAvailable(i)) missing.push_back(i);
    }
    EXPECT_EQ(missing, (std::vector<size_t>{5, 6}));
    // A second Prepare on the same partial block is invalid.
    EXPECT_EQ(partial.Prepare(cmpct, extras), ReconstructionResult::INVALID);

    // Too few missing transactions: invalid; too many: invalid and the partial block is reset.
    {
        PartiallyDownloadedBlock copy = partial;
        CBlock out;
        EXPECT_EQ(copy.Assemble(out, {block.vtx[5]}), ReconstructionResult::INVALID);
        PartiallyDownloadedBlock copy2 = partial;
        EXPECT_EQ(copy2.Assemble(out, {block.vtx[5], block.vtx[6], block.vtx[1]}), ReconstructionResult::INVALID);
        EXPECT_FALSE(copy2.IsTxAvailable(0));
    }
    CBlock out;
    ASSERT_EQ(partial.Assemble(out, {block.vtx[5], block.vtx[6]}), ReconstructionResult::OK);
    EXPECT_EQ(out.GetHash(), block.GetHash());
    ASSERT_EQ(out.vtx.size(), block.vtx.size());
    for (size_t i = 0; i < out.vtx.size(); i++) EXPECT_EQ(out.vtx[i]->GetHash(), block.vtx[i]->GetHash());
    EXPECT_EQ(partial.Assemble(out, {}), ReconstructionResult::INVALID); // cannot be completed twice
}

TEST_F(blockencodings_pool_tests, PrepareRefusalsAndCheckResults)
{
    const CBlock block = BlockWith(2);
    CBlockHeaderAndShortTxIDs empty;
    PartiallyDownloadedBlock p1(&pool);
    EXPECT_EQ(p1.Prepare(empty, {}), ReconstructionResult::INVALID); // null header
    CBlockHeaderAndShortTxIDs nothing(block, true, 1);
    nothing.m_short_ids.clear();
    nothing.m_prefilled.clear();
    PartiallyDownloadedBlock p2(&pool);
    EXPECT_EQ(p2.Prepare(nothing, {}), ReconstructionResult::INVALID);
    // Two equal short ids: fall back to the full block.
    CBlockHeaderAndShortTxIDs dup(block, true, 1);
    dup.m_short_ids[1] = dup.m_short_ids[0];
    PartiallyDownloadedBlock p3(&pool);
    EXPECT_EQ(p3.Prepare(dup, {}), ReconstructionResult::FAILED);

    // The block check decides between FAILED (mutated) and CHECK_FAILED.
    for (auto [result, expected] : {std::pair{BlockValidationResult::BLOCK_CONTENT_MISMATCH, ReconstructionResult::FAILED},
                                    std::pair{BlockValidationResult::BLOCK_CONSENSUS_RULE, ReconstructionResult::CHECK_FAILED}}) {
        PartiallyDownloadedBlock p(&pool);
        p.m_check_block = [result = result](const CBlock&, BlockValidationState& state, const Consensus::Params&, bool, bool) {
            return state.MarkInvalid(result, "bad");
        };
        ASSERT_EQ(p.Prepare(CBlockHeaderAndShortTxIDs(block, true, 1), {}), ReconstructionResult::OK);
        CBlock out;
        EXPECT_EQ(p.Assemble(out, {block.vtx[1], block.vtx[2]}), expected);
    }
}

TEST_F(blockencodings_pool_tests, PoolCopyWithMwebPartFillsItsSlotAsTheBlockHoldsIt)
{
    // The block holds a peg-in without its MWEB part (the extension block carries that); the pool and the extra
    // ring hold copies with it, the ring also an MWEB-only transaction whose short id is made to collide.
    CBlock block = BlockWith(2);
    auto with_mweb = [](const CTransactionRef& tx) {
        CMutableTransaction mtx(*tx);
        mtx.mweb_transaction = mwtest::MakeSimpleTx();
        return MakeTransactionRef(std::move(mtx));
    };
    const CTransactionRef pool_copy = with_mweb(block.vtx[1]), ring_copy = with_mweb(block.vtx[2]);
    ASSERT_EQ(pool_copy->GetWitnessTxid(), block.vtx[1]->GetWitnessTxid());
    CMutableTransaction pure;
    pure.mweb_transaction = mwtest::MakeSimpleTx();
    const CTransactionRef mweb_only = MakeTransactionRef(std::move(pure));
    Add(pool_copy);
    const CBlockHeaderAndShortTxIDs cmpct(block, true, 7);
    const ExtraTxns extras = {{block.vtx[2]->GetWitnessTxid(), mweb_only}, {block.vtx[2]->GetWitnessTxid(), ring_copy}};
    PartiallyDownloadedBlock partial(&pool);
    partial.m_check_block = [](const CBlock&, BlockValidationState&, const Consensus::Params&, bool, bool) { return true; };
    ASSERT_EQ(partial.Prepare(cmpct, extras), ReconstructionResult::OK);
    ASSERT_TRUE(partial.IsTxAvailable(1) && partial.IsTxAvailable(2));
    CBlock out;
    ASSERT_EQ(partial.Assemble(out, {}), ReconstructionResult::OK);
    EXPECT_EQ(Ser(out), Ser(block));
    for (size_t i : {1, 2}) EXPECT_FALSE(out.vtx[i]->HasMWEBTransaction()) << i;
}

TEST(blockencodings_mweb_tests, HogExIsPrefilledNeverShortId)
{
    regtest::RegtestHarness chain;
    chain.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
    const CBlock block = chain.MakeBlock();
    ASSERT_TRUE(block.mweb_extension);
    ASSERT_TRUE(block.vtx.back()->IsHogExTransaction());
    const CBlockHeaderAndShortTxIDs cmpct(block, true, 5);
    ASSERT_EQ(cmpct.m_prefilled.size(), 2u);
    EXPECT_EQ(cmpct.m_prefilled[1].index, block.vtx.size() - 2);
    EXPECT_EQ(cmpct.m_short_ids.size(), block.vtx.size() - 2);
    EXPECT_TRUE(cmpct.m_mweb_block);

    // Rebuilt whole from the compact block alone when nothing else is in it; the MWEB block travels inside.
    const auto back = Deser<CBlockHeaderAndShortTxIDs>(Ser(cmpct));
    ASSERT_TRUE(back.m_mweb_block);
    PartiallyDownloadedBlock partial(nullptr);
    ASSERT_EQ(partial.Prepare(back, {}), ReconstructionResult::OK);
    CBlock out;
    std::vector<CTransactionRef> missing(block.vtx.begin() + 1, block.vtx.end() - 1);
    ASSERT_EQ(partial.Assemble(out, missing), ReconstructionResult::OK);
    EXPECT_EQ(out.GetHash(), block.GetHash());
    EXPECT_EQ(Ser(out), Ser(block));
    // Without MWEB data the record carries no extension block.
    EXPECT_FALSE(Deser<CBlockHeaderAndShortTxIDs>(Ser(cmpct, PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB),
                                                  PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB)
                     .m_mweb_block);
}

} // namespace
