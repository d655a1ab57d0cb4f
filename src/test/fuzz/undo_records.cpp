// Undo records as the undo files hold them (size word, payload, checksum over
// the previous block hash and the payload) through the real reader. The flag
// byte can frame a mutated payload with its size and a valid checksum, so
// that the coin and MWEB undo decoders are reached. What loads writes back to
// a record that reads the same.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <amount.h>
#include <chain.h>
#include <chainparams.h>
#include <clientversion.h>
#include <hash.h>
#include <node/blockstorage.h>
#include <streams.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/tempdir.h>
#include <undo.h>
#include <util/system.h>
#include <version.h>

#include <fstream>
#include <memory>

namespace {

//! Flag bit: the size word and the checksum are made for the payload that follows.
constexpr uint8_t FRAME_RECORD = 1;

const uint256 PREV_HASH = uint256S("00000000000000000000000000000000000000000000000000000000000000aa");

struct Setup {
    TempDir dir;
    Setup()
    {
        g_option_manager.OverrideOption("-datadir", fs::PathToString(dir.path()));
        ClearDataDirectoryCache();
        FUZZ_ASSERT(!GetBlocksDirectory().empty());
    }
};

std::vector<uint8_t> Payload(const BlockUndoData& undo)
{
    CDataStream s(STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    s << undo;
    return std::vector<uint8_t>(s.begin(), s.end());
}

/** The record bytes after the message start: size word, payload, checksum. */
std::vector<uint8_t> Record(const std::vector<uint8_t>& payload)
{
    CDataStream s(STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    s << uint32_t(payload.size());
    s.write(reinterpret_cast<const char*>(payload.data()), payload.size());
    CHashWriter hasher(STREAM_TYPE_HASH, PROTOCOL_VERSION);
    hasher << PREV_HASH;
    hasher.write(reinterpret_cast<const char*>(payload.data()), payload.size());
    s << hasher.GetHash();
    return std::vector<uint8_t>(s.begin(), s.end());
}

BlockUndoData SampleUndo(bool with_mweb)
{
    BlockUndoData undo;
    CTxUndo first;
    first.vprevout.emplace_back(CTxOut(5000000000, CScript() << OP_TRUE), 120, true);
    first.vprevout.emplace_back(CTxOut(1234, CScript() << OP_0 << std::vector<unsigned char>(20, 0x11)), 0, false);
    CTxUndo second;
    second.vprevout.emplace_back(CTxOut(99, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x22) << OP_EQUALVERIFY << OP_CHECKSIG), 7000, false);
    undo.tx_undos = {first, second};
    if (with_mweb) {
        std::vector<UTXO> spent{UTXO(431, mmr::LeafIndex::At(3), mwtest::MakeOutput())};
        undo.mweb_undo = std::make_shared<mw::BlockUndo>(mwtest::MakeHeader(431), spent,
                                                         std::vector<mw::Hash>{mw::Hash(mwtest::Fill(32, 0x71))});
    }
    return undo;
}

FuzzSeeds MakeSeeds()
{
    FuzzSeeds seeds;
    for (const bool with_mweb : {false, true}) {
        const std::vector<uint8_t> payload = Payload(SampleUndo(with_mweb));
        std::vector<uint8_t> framed{FRAME_RECORD};
        framed.insert(framed.end(), payload.begin(), payload.end());
        seeds.emplace_back(with_mweb ? "mweb_payload" : "coins_payload", framed);
        std::vector<uint8_t> raw{0};
        const std::vector<uint8_t> record = Record(payload);
        raw.insert(raw.end(), record.begin(), record.end());
        seeds.emplace_back(with_mweb ? "mweb_record" : "coins_record", raw);
    }
    seeds.emplace_back("empty_payload", std::vector<uint8_t>{FRAME_RECORD, 0x00});
    return seeds;
}

bool ReadRecord(const std::vector<uint8_t>& record, BlockUndoData& undo)
{
    static const CBlockIndex* const pindex = [] {
        auto* prev = new CBlockIndex();
        prev->phashBlock = &PREV_HASH;
        auto* index = new CBlockIndex();
        index->pprev = prev;
        index->nHeight = 1;
        index->nFile = 0;
        index->nStatus = BLOCK_HAVE_UNDO_DATA;
        index->nUndoDataPos = 8; // after the message start and the size word
        return index;
    }();
    {
        const auto& start = Params().MessageStart();
        std::ofstream out(GetBlocksDirectory() / "rev00000.dat", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(start.data()), std::streamsize(start.size()));
        out.write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
    }
    return UndoReadFromDisk(undo, pindex);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    static Setup setup_object;
    Setup* const setup = &setup_object;
    (void)setup;
    if (size == 0) return 0;
    const std::vector<uint8_t> rest(data + 1, data + size);
    const std::vector<uint8_t> record = (data[0] & FRAME_RECORD) ? Record(rest) : rest;

    BlockUndoData undo;
    if (!ReadRecord(record, undo)) return 0;
    for (const CTxUndo& tx : undo.tx_undos) {
        for (const Coin& coin : tx.vprevout) (void)coin.out.scriptPubKey.IsProvablyUnspendable();
    }
    // Written back, the record reads back to the same payload. (An amount
    // outside the money range has no stable compressed form, and cannot come
    // from a connected block.)
    bool amounts_in_range = true;
    for (const CTxUndo& tx : undo.tx_undos) {
        for (const Coin& coin : tx.vprevout) amounts_in_range &= MoneyRange(coin.out.nValue);
    }
    if (!amounts_in_range) return 0;
    const std::vector<uint8_t> payload = Payload(undo);
    BlockUndoData reread;
    FUZZ_ASSERT(ReadRecord(Record(payload), reread));
    FUZZ_ASSERT(reread.tx_undos.size() == undo.tx_undos.size());
    FUZZ_ASSERT(bool(reread.mweb_undo) == bool(undo.mweb_undo));
    FUZZ_ASSERT(Payload(reread) == payload);
    return 0;
}
