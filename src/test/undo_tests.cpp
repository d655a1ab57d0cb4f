// Undo payloads (layout, size rule, checksum) and block disconnection.
#include <chainparams.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <hash.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <streams.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <undo.h>
#include <util/strencodings.h>
#include <validation.h>
#include <version.h>
#include <mw/node/CoinsView.h>

#include <gtest/gtest.h>

using regtest::RegtestHarness;

namespace {

std::vector<uint8_t> PayloadBytes(const BlockUndoData& undo)
{
    std::vector<uint8_t> bytes;
    CVectorWriter writer(STREAM_TYPE_DISK, BLOCK_FILE_VERSION, bytes, 0, undo);
    return bytes;
}

std::string PayloadHex(const BlockUndoData& undo)
{
    const std::vector<uint8_t> bytes = PayloadBytes(undo);
    return BytesToHex(bytes);
}

BlockUndoData ReadPayload(const std::vector<uint8_t>& bytes, uint64_t payload_size)
{
    CDataStream stream(bytes, STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    BlockUndoData undo;
    undo.Unserialize(stream, payload_size);
    return undo;
}

CScript P2PKH(uint8_t fill)
{
    return CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, fill) << OP_EQUALVERIFY << OP_CHECKSIG;
}

mw::BlockUndo::CPtr FixtureMwebUndo()
{
    return std::make_shared<mw::BlockUndo>(mwtest::MakeHeader(7), std::vector<UTXO>{UTXO(6, mmr::LeafIndex::At(3), mwtest::MakeOutput())},
                                           std::vector<mw::Hash>{mw::Hash(mwtest::Fill(32, 0x77))});
}

void ExpectSameCoin(const Coin& got, const Coin& want, const std::string& what)
{
    EXPECT_EQ(got.out, want.out) << what;
    EXPECT_EQ(got.nHeight, want.nHeight) << what;
    EXPECT_EQ(got.fCoinBase, want.fCoinBase) << what;
    EXPECT_EQ(got.fPegOut, want.fPegOut) << what;
}

} // namespace

TEST(Undo, PayloadBytes)
{
    const struct {
        const char* what;
        Coin coin;
        const char* hex;
    } cases[] = {
        // code 3 (height 1, coinbase), flag 00, amount 5000 packed to 44 (0x2c), P2PKH form 00 + 20 bytes.
        {"height 1 coinbase", Coin(CTxOut(5000, P2PKH(0xab)), 1, true), "03002c00abababababababababababababababababababab"},
        // code 0 (height 0): no flag.
        {"height 0", Coin(CTxOut(5000, P2PKH(0xab)), 0, false), "002c00abababababababababababababababababababab"},
        // code 0x80 0x00 (height 64): flag 00, then a raw 1-byte script (code 7).
        {"height 64 raw script", Coin(CTxOut(1, CScript() << OP_TRUE), 64, false), "8000000107" "51"},
        // A peg-out: flag 01, still one byte.
        {"height 64 peg-out", Coin(CTxOut(1, CScript() << OP_TRUE), 64, false, true), "8000010107" "51"},
        {"height 1 peg-out", Coin(CTxOut(5000, P2PKH(0xab)), 1, false, true), "02012c00abababababababababababababababababababab"},
    };
    for (const auto& c : cases) {
        BlockUndoData undo;
        undo.tx_undos.emplace_back().vprevout.push_back(c.coin);
        const std::vector<uint8_t> bytes = PayloadBytes(undo);
        EXPECT_EQ(BytesToHex(bytes), std::string("0101") + c.hex) << c.what;
        // Read back as the same coin, also with an MWEB undo after it (the size rule).
        undo.mweb_undo = FixtureMwebUndo();
        const std::vector<uint8_t> with_mweb = PayloadBytes(undo);
        for (const auto& [payload, mweb] : {std::pair{bytes, false}, std::pair{with_mweb, true}}) {
            const BlockUndoData read = ReadPayload(payload, payload.size());
            ASSERT_EQ(read.tx_undos.size(), 1u) << c.what;
            ASSERT_EQ(read.tx_undos[0].vprevout.size(), 1u) << c.what;
            ExpectSameCoin(read.tx_undos[0].vprevout[0], c.coin, c.what);
            EXPECT_EQ(read.mweb_undo != nullptr, mweb) << c.what;
        }
    }

    // A record written before the flag (00 after the code) reads as a coin without the mark.
    const BlockUndoData old = ReadPayload(DecodeHexString("0101" "02002c00abababababababababababababababababababab"), 25);
    ExpectSameCoin(old.tx_undos[0].vprevout[0], Coin(CTxOut(5000, P2PKH(0xab)), 1, false), "record without the flag");

    // A coinbase-only block without MWEB part.
    EXPECT_EQ(PayloadHex((BlockUndoData{})), "00");
}

TEST(Undo, MwebUndoFollowsBySize)
{
    BlockUndoData undo;
    undo.mweb_undo = FixtureMwebUndo();
    const std::vector<uint8_t> bytes = PayloadBytes(undo);
    ASSERT_EQ(bytes.size(), 1 + mw::ser::SerializeToVector(*undo.mweb_undo).size());
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x01); // a previous header follows

    const BlockUndoData with = ReadPayload(bytes, bytes.size());
    ASSERT_NE(with.mweb_undo, nullptr);
    EXPECT_EQ(with.mweb_undo->GetPreviousHeader()->GetHash(), undo.mweb_undo->GetPreviousHeader()->GetHash());
    ASSERT_EQ(with.mweb_undo->GetSpentUTXOs().size(), 1u);
    EXPECT_EQ(with.mweb_undo->GetSpentUTXOs()[0].GetOutputID(), undo.mweb_undo->GetSpentUTXOs()[0].GetOutputID());
    EXPECT_EQ(with.mweb_undo->GetAddedUTXOs(), undo.mweb_undo->GetAddedUTXOs());

    // A size equal to the transaction part means no MWEB undo, whatever follows.
    EXPECT_EQ(ReadPayload(bytes, 1).mweb_undo, nullptr);

    // A null previous header is written as flag 0.
    BlockUndoData headless;
    headless.mweb_undo = std::make_shared<mw::BlockUndo>(nullptr, std::vector<UTXO>{}, std::vector<mw::Hash>{});
    EXPECT_EQ(PayloadHex((headless)), "00" "00" "00" "00");
}

TEST(Undo, RecordsOnDiskAndTheirChecksum)
{
    RegtestHarness h;
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
    LOCK(g_chain_mutex);
    CBlockIndex* tip = h.Tip();
    BlockUndoData read;
    ASSERT_TRUE(UndoReadFromDisk(read, tip));
    EXPECT_EQ(PayloadBytes(read), PayloadBytes(h.LastUndo()));
    ASSERT_NE(read.mweb_undo, nullptr);
    EXPECT_EQ(read.tx_undos.size(), 2u); // the peg-in spend and the HogEx

    // The record frame: message start, size, payload, double SHA-256 of parent hash and payload.
    h.Flush();
    std::FILE* file = OpenUndoFile(FlatFilePos(tip->nFile, tip->nUndoDataPos - 8), true);
    ASSERT_NE(file, nullptr);
    const std::vector<uint8_t> payload = PayloadBytes(read);
    std::vector<uint8_t> record(8 + payload.size() + 32);
    ASSERT_EQ(std::fread(record.data(), 1, record.size(), file), record.size());
    std::fclose(file);
    EXPECT_TRUE(std::equal(h.Params().MessageStart().begin(), h.Params().MessageStart().end(), record.begin()));
    EXPECT_EQ(ReadLE32(record.data() + 4), payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), record.begin() + 8));
    CHashWriter checksum(STREAM_TYPE_HASH, PROTOCOL_VERSION);
    checksum << tip->pprev->GetBlockHash();
    checksum.write(reinterpret_cast<const char*>(payload.data()), payload.size());
    EXPECT_EQ(checksum.GetHash(), uint256(std::vector<unsigned char>(record.end() - 32, record.end())));

    // Bound to the parent: the same record under another parent fails.
    {
        LogCapture log;
        CBlockIndex* parent = tip->pprev;
        tip->pprev = parent->pprev;
        BlockUndoData other;
        EXPECT_FALSE(UndoReadFromDisk(other, tip));
        tip->pprev = parent;
        EXPECT_TRUE(log.Contains("ERROR: UndoReadFromDisk: Checksum mismatch\n"));
    }
    // No undo data, a missing rev file, a cut record.
    {
        LogCapture log;
        BlockUndoData undo;
        const uint32_t status = tip->nStatus;
        tip->nStatus &= ~BLOCK_HAVE_UNDO_DATA;
        EXPECT_FALSE(UndoReadFromDisk(undo, tip));
        tip->nStatus = status;
        EXPECT_TRUE(log.Contains("ERROR: UndoReadFromDisk: no undo data available\n"));
        tip->nFile = 9;
        EXPECT_FALSE(UndoReadFromDisk(undo, tip));
        tip->nFile = 0;
        EXPECT_TRUE(log.Contains("ERROR: UndoReadFromDisk: OpenUndoFile failed\n"));
        fs::resize_file(GetBlocksDirectory() / "rev00000.dat", tip->nUndoDataPos + 3);
        EXPECT_FALSE(UndoReadFromDisk(undo, tip));
        bool logged = false;
        for (const std::string& line : log.Lines()) logged |= line.rfind("ERROR: UndoReadFromDisk: Deserialize or I/O error - ", 0) == 0;
        EXPECT_TRUE(logged);
    }
}

namespace {

/** A chain with a mature coinbase spent at the tip by a transaction with an empty-script and an OP_RETURN output. */
class UndoDisconnectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.Mine(regtest::COINBASE_MATURITY + 1);
        spent = h.TakeMatureCoinbase();
        regtest::BlockContents contents;
        contents.txs.push_back(h.Spend(spent, {CTxOut(spent.amount - 3000, h.KeyScript()), CTxOut(1000, CScript()),
                                               CTxOut(0, CScript() << OP_RETURN << std::vector<unsigned char>{1, 2})}));
        contents.fees = 2000;
        tip = h.MineBlock(contents);
        ASSERT_TRUE(ReadBlockFromDisk(block, tip, h.Params().GetConsensus()));
        spend_txid = block.vtx[1]->GetHash();
    }

    RegtestHarness h;
    regtest::SpendableOutput spent;
    CBlockIndex* tip{nullptr};
    CBlock block;
    uint256 spend_txid;
};

} // namespace

TEST_F(UndoDisconnectTest, Clean)
{
    LOCK(g_chain_mutex);
    CCoinsViewCache view(&h.Chainstate().CoinsTip());
    ASSERT_TRUE(view.HaveCoin(COutPoint(spend_txid, 1)));
    EXPECT_EQ(h.Chainstate().DisconnectBlock(block, tip, view), OUTCOME_CLEAN);
    EXPECT_EQ(view.GetBestBlock(), tip->pprev->GetBlockHash());
    const Coin& restored = view.CoinAt(spent.outpoint);
    EXPECT_EQ(restored.out.nValue, spent.amount);
    EXPECT_EQ(static_cast<int>(restored.nHeight), spent.height);
    EXPECT_TRUE(restored.fCoinBase);
    for (uint32_t o = 0; o < 3; o++) EXPECT_FALSE(view.HaveCoin(COutPoint(spend_txid, o))) << o; // the empty script too
    EXPECT_FALSE(view.HaveCoin(COutPoint(block.vtx[0]->GetHash(), 0)));
}

TEST_F(UndoDisconnectTest, UncleanButCompleted)
{
    LOCK(g_chain_mutex);
    {
        // An output already spent in the view.
        CCoinsViewCache view(&h.Chainstate().CoinsTip());
        ASSERT_TRUE(view.SpendOutput(COutPoint(spend_txid, 0)));
        EXPECT_EQ(h.Chainstate().DisconnectBlock(block, tip, view), OUTCOME_UNCLEAN);
        EXPECT_EQ(view.GetBestBlock(), tip->pprev->GetBlockHash());
        EXPECT_TRUE(view.HaveCoin(spent.outpoint));
    }
    {
        // A spent coin that is back already: overwritten.
        CCoinsViewCache view(&h.Chainstate().CoinsTip());
        view.AddCoin(spent.outpoint, Coin(CTxOut(7, CScript() << OP_TRUE), 3, false), false);
        EXPECT_EQ(h.Chainstate().DisconnectBlock(block, tip, view), OUTCOME_UNCLEAN);
        EXPECT_EQ(view.CoinAt(spent.outpoint).out.nValue, spent.amount);
    }
}

TEST_F(UndoDisconnectTest, Failures)
{
    LOCK(g_chain_mutex);
    const struct {
        const char* log;
        std::function<void(CBlock&)> mutate;
    } cases[] = {
        {"ERROR: DisconnectBlock(): block and undo data inconsistent\n", [](CBlock& b) { b.vtx.push_back(b.vtx[1]); }},
        {"ERROR: DisconnectBlock(): transaction and undo data inconsistent\n", [](CBlock& b) {
             CMutableTransaction tx(*b.vtx[1]);
             tx.vin.push_back(tx.vin[0]);
             b.vtx[1] = MakeTransactionRef(std::move(tx));
         }},
    };
    for (const auto& c : cases) {
        CBlock changed = block;
        c.mutate(changed);
        CCoinsViewCache view(&h.Chainstate().CoinsTip());
        LogCapture log;
        EXPECT_EQ(h.Chainstate().DisconnectBlock(changed, tip, view), OUTCOME_FAILED);
        EXPECT_TRUE(log.Contains(c.log)) << c.log;
    }
    // Unreadable undo data.
    const uint32_t status = tip->nStatus;
    tip->nStatus &= ~BLOCK_HAVE_UNDO_DATA;
    CCoinsViewCache view(&h.Chainstate().CoinsTip());
    LogCapture log;
    EXPECT_EQ(h.Chainstate().DisconnectBlock(block, tip, view), OUTCOME_FAILED);
    tip->nStatus = status;
    EXPECT_TRUE(log.Contains("ERROR: DisconnectBlock(): failure reading undo data\n"));
}

TEST(Undo, RestoringSpentCoins)
{
    RegtestHarness h;
    CCoinsViewCache view(&h.Chainstate().CoinsTip());
    const uint256 txid = uint256::ONE;
    view.AddCoin(COutPoint(txid, 1), Coin(CTxOut(5, CScript() << OP_TRUE), 40, true), false);

    // A record without height takes height and coinbase flag from another output of the transaction.
    EXPECT_EQ(RestoreSpentCoin(Coin(CTxOut(9, CScript() << OP_TRUE), 0, false, true), view, COutPoint(txid, 0), nullptr), OUTCOME_CLEAN);
    const Coin& restored = view.CoinAt(COutPoint(txid, 0));
    EXPECT_EQ(restored.nHeight, 40u);
    EXPECT_TRUE(restored.fCoinBase);
    // ...and fails when there is none.
    EXPECT_EQ(RestoreSpentCoin(Coin(CTxOut(9, CScript() << OP_TRUE), 0, false), view, COutPoint(uint256::ZERO, 3), nullptr), OUTCOME_FAILED);
    // Over an existing coin: replaced, unclean.
    EXPECT_EQ(RestoreSpentCoin(Coin(CTxOut(11, CScript() << OP_TRUE), 41, false), view, COutPoint(txid, 1), nullptr), OUTCOME_UNCLEAN);
    EXPECT_EQ(view.CoinAt(COutPoint(txid, 1)).out.nValue, 11);
}

TEST(Undo, MwebPartUndoneLast)
{
    RegtestHarness h;
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
    CBlockIndex* first = h.Tip();
    CBlockIndex* second = h.Mine(1);
    LOCK(g_chain_mutex);
    CBlock block;
    ASSERT_TRUE(ReadBlockFromDisk(block, second, h.Params().GetConsensus()));

    CCoinsViewCache view(&h.Chainstate().CoinsTip());
    EXPECT_EQ(h.Chainstate().DisconnectBlock(block, second, view), OUTCOME_CLEAN);
    EXPECT_EQ(view.GetMWEBCacheView()->GetBestHeader()->GetHash(), first->mweb_header->GetHash());
    // The previous HogEx output is unspent again; output 0 of a HogEx is no peg-out.
    const Coin& prev_hogex_out = view.CoinAt(COutPoint(first->hogex_hash, 0));
    EXPECT_FALSE(prev_hogex_out.IsSpent());
    EXPECT_FALSE(prev_hogex_out.fPegOut);

    // The first MWEB block: its peg-in output leaves the MWEB state, which goes back to no header.
    CBlock first_block;
    ASSERT_TRUE(ReadBlockFromDisk(first_block, first, h.Params().GetConsensus()));
    EXPECT_EQ(h.Chainstate().DisconnectBlock(first_block, first, view), OUTCOME_CLEAN);
    EXPECT_EQ(view.GetMWEBCacheView()->GetBestHeader(), nullptr);

    // Disconnecting it again: the transparent part is undone (unclean), then the MWEB part fails
    // (its output is gone), leaving the transparent changes in the view for the caller to drop.
    const COutPoint pegin_spent = first_block.vtx[1]->vin[0].prevout;
    view.SpendOutput(pegin_spent);
    LogCapture log;
    EXPECT_EQ(h.Chainstate().DisconnectBlock(first_block, first, view), OUTCOME_FAILED);
    EXPECT_TRUE(log.Contains("ERROR: DisconnectBlock(): Failed to disconnect MWEB block\n"));
    EXPECT_TRUE(view.HaveCoin(pegin_spent));
}

// A peg-out coin spent at the depth it matures and put back by disconnecting the
// spend is the coin it was, peg-out mark included: it is still immature a block lower.
TEST(Undo, RestoredPegOutKeepsItsMark)
{
    RegtestHarness h;
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
    ASSERT_FALSE(h.MwebCoins().empty());
    const nodetest::WalletCoin coin = h.MwebCoins().front();
    const CAmount pegout = 300000;
    const CAmount fee = 100000;
    std::vector<nodetest::WalletCoin> created;
    regtest::BlockContents contents;
    contents.mweb_txs.push_back(
        {h.MwebWallet().Pay({coin}, {coin.value - uint64_t(pegout + fee)}, created, std::nullopt, {PegOutCoin(pegout, h.KeyScript())}), {}});
    contents.fees = fee;
    CBlockIndex* pegout_block = h.MineBlock(contents);
    const int pegout_height = pegout_block->nHeight;
    const COutPoint outpoint(pegout_block->hogex_hash, 1);
    h.Mine(PEGOUT_MATURITY - 1);

    Coin original;
    {
        LOCK(g_chain_mutex);
        original = h.Chainstate().CoinsTip().CoinAt(outpoint);
    }
    ASSERT_FALSE(original.IsSpent());
    ASSERT_TRUE(original.fPegOut);
    ASSERT_EQ(original.out, CTxOut(pegout, h.KeyScript()));

    regtest::BlockContents spend;
    spend.txs.push_back(h.Spend({outpoint, pegout, pegout_height}, {CTxOut(pegout - 1000, h.KeyScript())}));
    spend.fees = 1000;
    CBlockIndex* spend_block = h.MineBlock(spend);
    ASSERT_EQ(spend_block->nHeight, pegout_height + PEGOUT_MATURITY);
    // Also after the undo record went through the disk and the coins through a reload.
    h.Reload();

    LOCK(g_chain_mutex);
    spend_block = h.Tip();
    CBlock block;
    ASSERT_TRUE(ReadBlockFromDisk(block, spend_block, h.Params().GetConsensus()));
    CCoinsViewCache view(&h.Chainstate().CoinsTip());
    ASSERT_FALSE(view.HaveCoin(outpoint));
    EXPECT_EQ(h.Chainstate().DisconnectBlock(block, spend_block, view), OUTCOME_CLEAN);
    ExpectSameCoin(view.CoinAt(outpoint), original, "restored peg-out");

    // The spend is premature one block lower and valid again at its own height.
    const CTransaction& tx = *block.vtx[1];
    CAmount txfee = 0;
    TxValidationState premature;
    EXPECT_FALSE(Consensus::CheckTxInputs(tx, premature, view, spend_block->nHeight - 1, txfee));
    EXPECT_EQ(premature.GetRejectReason(), "bad-txns-premature-spend-of-pegout");
    TxValidationState mature;
    EXPECT_TRUE(Consensus::CheckTxInputs(tx, mature, view, spend_block->nHeight, txfee)) << mature.ToString();

    // The same block with an undo record written before the mark was kept: every
    // spent coin has flag 00 (the form of PayloadBytes's old record). The
    // peg-out is known as output 1 of the HogEx.
    BlockUndoData undo;
    ASSERT_TRUE(UndoReadFromDisk(undo, spend_block));
    ASSERT_EQ(undo.tx_undos.size(), 2u); // the spend, then the HogEx spending the previous one's output 0
    for (CTxUndo& tx_undo : undo.tx_undos) {
        for (Coin& spent : tx_undo.vprevout) spent.fPegOut = false;
    }
    BlockValidationState state;
    FlatFilePos pos;
    ASSERT_TRUE(g_chainman.m_blockman.m_files.FindUndoPos(state, spend_block->nFile, pos, GetSerializeSize(undo, BLOCK_FILE_VERSION) + 40));
    ASSERT_TRUE(UndoWriteToDisk(undo, pos, spend_block->pprev->GetBlockHash(), h.Params().MessageStart()));
    spend_block->nUndoDataPos = pos.nPos;
    CCoinsViewCache old_view(&h.Chainstate().CoinsTip());
    EXPECT_EQ(h.Chainstate().DisconnectBlock(block, spend_block, old_view), OUTCOME_CLEAN);
    ExpectSameCoin(old_view.CoinAt(outpoint), original, "peg-out restored from an old record");
    const CBlockIndex* prev_hogex_block = spend_block->pprev;
    EXPECT_FALSE(old_view.CoinAt(COutPoint(prev_hogex_block->hogex_hash, 0)).fPegOut) << "output 0 of a HogEx is no peg-out";
    TxValidationState premature_again;
    EXPECT_FALSE(Consensus::CheckTxInputs(tx, premature_again, old_view, spend_block->nHeight - 1, txfee));
    EXPECT_EQ(premature_again.GetRejectReason(), "bad-txns-premature-spend-of-pegout");

    // Only an output after the first of the HogEx of the coin's own block gets the mark.
    const CBlockIndex* created_in = spend_block->GetAncestor(pegout_height);
    const struct {
        const char* what;
        COutPoint out;
        int height;
        bool coinbase;
        bool peg_out;
    } cases[] = {
        {"HogEx output 2", COutPoint(created_in->hogex_hash, 2), pegout_height, false, true},
        {"HogEx output 0", COutPoint(created_in->hogex_hash, 0), pegout_height, false, false},
        {"another transaction's output 1", COutPoint(uint256::ONE, 1), pegout_height, false, false},
        {"the HogEx's txid at another height", COutPoint(created_in->hogex_hash, 1), pegout_height - 1, false, false},
        {"a coinbase output", COutPoint(created_in->hogex_hash, 1), pegout_height, true, false},
    };
    for (const auto& c : cases) {
        CCoinsViewCache cases_view(&h.Chainstate().CoinsTip());
        RestoreSpentCoin(Coin(CTxOut(7, h.KeyScript()), c.height, c.coinbase), cases_view, c.out, spend_block);
        EXPECT_EQ(cases_view.CoinAt(c.out).fPegOut, c.peg_out) << c.what;
    }
}
