/*
 * Turns wallet transaction records to and from their stored form and answers questions about their
 * hash, inputs, outputs, cached amounts and maturity. A record may hold an ordinary transaction,
 * MWEB data (a received coin or the id of a spent one), or both, so the accessors merge the two
 * sources. Before a save, FillStoredKeys writes selected fields into a string map. After a load,
 * ReadStoredKeys takes them back out of mapValue, and SetConfirmFromStored rebuilds the
 * confirmation state from a block hash and index. The MWEB data and pegout list travel through
 * that map as hex text.
 */
#include <wallet/transaction.h>

#include <hash.h>
#include <streams.h>
#include <util/check.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <version.h>

#include <algorithm>
#include <cstring>

namespace {

//! The two MWEB blobs are serialized as disk data at the protocol version.
constexpr int BLOB_TYPE = STREAM_TYPE_DISK;
constexpr int BLOB_VERSION = PROTOCOL_VERSION;

uint256 HashFromMweb(const mw::Hash& id)
{
    // The copy is capped at the 32 bytes a uint256 holds, so a longer id cannot write past it.
    uint256 out;
    const std::vector<uint8_t> bytes = id.Serialized();
    std::memcpy(out.begin(), bytes.data(), std::min<size_t>(bytes.size(), 32));
    return out;
}

//! Key of the record of a spend of an own coin; distinct from the coin's own record key (its output id).
uint256 SpendRecordKey(const mw::Hash& spent)
{
    // The text hashed ahead of the id separates the key domains: receiving a coin and later
    // spending it give two records that must not share a key.
    CHashWriter hasher(STREAM_TYPE_HASH, 0);
    hasher << std::string("MWEB spend");
    const std::vector<uint8_t> bytes = spent.Serialized();
    hasher.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return hasher.GetHash();
}

CDataStream BlobFromHex(const std::string& hex)
{
    const std::vector<unsigned char> bytes = DecodeHexChars(hex.c_str());
    return CDataStream(bytes, BLOB_TYPE, BLOB_VERSION);
}

uint256 MakeAbandonedMark()
{
    // Only the first byte in memory is set. SetConfirmFromStored compares stored block hashes with
    // this value, so changing it would make abandoned records load as conflicted.
    uint256 mark;
    *mark.begin() = 1;
    return mark;
}

} // namespace

namespace MWEB {

WalletTxInfo::WalletTxInfo(mw::Coin received) : coin(std::move(received))
{
    // Read from the member because the parameter has already been moved from.
    record_hash = HashFromMweb(coin->output_id);
}

WalletTxInfo::WalletTxInfo(const mw::Hash& spent) : spent_id(spent)
{
    record_hash = SpendRecordKey(spent);
}

std::string WalletTxInfo::ToHex() const
{
    // The blob is one tag byte, 1 for a coin or 0 for a spent id, followed by that object.
    // record_hash is not written, since the constructors derive it again when FromHex runs.
    Assert(this->is_initialized());
    CDataStream s(BLOB_TYPE, BLOB_VERSION);
    if (coin) {
        s << uint8_t{1};
        coin->Serialize(s);
    } else {
        s << uint8_t{0};
        spent_id->Serialize(s);
    }
    return BytesToHex(MakeUCharSpan(s));
}

WalletTxInfo WalletTxInfo::FromHex(const std::string& hex)
{
    CDataStream s = BlobFromHex(hex);
    uint8_t has_coin;
    s >> has_coin;
    // Any nonzero tag is read as a coin. A blob that ends early makes the stream throw.
    if (has_coin != 0) {
        mw::Coin c;
        c.Unserialize(s);
        return WalletTxInfo(std::move(c));
    }
    mw::Hash spent;
    spent.Unserialize(s);
    return WalletTxInfo(spent);
}

} // namespace MWEB

namespace wallet {

const uint256 ABANDONED_MARK = MakeAbandonedMark();

std::string PegoutIndicesToHex(const std::vector<PegoutIndex>& indices)
{
    // Layout is a VarInt count, then a kernel id and a VarInt index for each entry. An empty list
    // encodes as the single byte 00.
    CDataStream s(BLOB_TYPE, BLOB_VERSION);
    PutVarInt<CDataStream, VarIntMode::DEFAULT, uint64_t>(s, indices.size());
    for (const PegoutIndex& entry : indices) {
        entry.kernel_id.Serialize(s);
        PutVarInt<CDataStream, VarIntMode::DEFAULT, uint64_t>(s, entry.pegout_index);
    }
    return BytesToHex(MakeUCharSpan(s));
}

std::vector<PegoutIndex> PegoutIndicesFromHex(const std::string& hex)
{
    CDataStream s = BlobFromHex(hex);
    uint64_t count = ReadVarInt<CDataStream, VarIntMode::DEFAULT, uint64_t>(s);
    std::vector<PegoutIndex> out;
    // A count larger than the data ends in a stream exception when the bytes run out, so nothing
    // is reserved from it up front.
    while (count--) {
        PegoutIndex entry;
        entry.kernel_id.Unserialize(s);
        entry.pegout_index = ReadVarInt<CDataStream, VarIntMode::DEFAULT, uint64_t>(s);
        out.push_back(entry); // grows with the bytes actually present
    }
    return out;
}

bool CachedAmount::IsFilled(isminetype filter) const
{
    // The range check comes first because bitset::test throws for a position past the end, while
    // here an unknown filter simply counts as not filled.
    return filter < m_filled.size() && m_filled.test(filter);
}

CAmount CachedAmount::Get(isminetype filter) const
{
    Assert(IsFilled(filter));
    return m_value[filter];
}

void CachedAmount::Set(isminetype filter, CAmount value)
{
    // Must stay ahead of the array write, which has no bounds check of its own.
    m_filled.set(filter); // throws std::out_of_range past the last filter
    m_value[filter] = value;
}

CWalletTx::CWalletTx(const CWallet* wallet, CTransactionRef arg, std::optional<MWEB::WalletTxInfo> info)
    : pwallet(wallet), tx(std::move(arg))
{
    // Init resets m_mweb_info, so the info is assigned only afterwards; the other order would lose
    // it.
    Init();
    m_mweb_info = std::move(info);
}

void CWalletTx::Init()
{
    mapValue.clear();
    vOrderForm.clear();
    m_time_received_is_tx_time = 0;
    m_time_received = 0;
    m_time_smart = 0;
    m_from_me = false;
    // -1 means no position; 0 is a real one and gets stored.
    m_order_pos = -1;
    m_change_cached = false;
    m_in_mempool = false;
    m_pool_let_go = false;
    m_change_amount = 0;
    m_confirm = ConfirmState{};
    m_legacy_version = 0;
    m_mweb_info.reset();
    pegout_indices.clear();
}

uint256 CWalletTx::GetHash() const
{
    // An MWEB-only record carries a transaction without inputs or outputs, whose own hash would
    // not tell such records apart, so the key derived from the coin or spent id is used.
    if (tx && tx->vin.empty() && tx->vout.empty() && m_mweb_info) return m_mweb_info->record_hash;
    return tx ? tx->GetHash() : uint256{};
}

std::vector<CTxInput> CWalletTx::AllInputs() const
{
    std::vector<CTxInput> inputs;
    if (tx) inputs = tx->GetAllInputs();
    if (m_mweb_info && m_mweb_info->spent_id) inputs.emplace_back(*m_mweb_info->spent_id);
    return inputs;
}

bool CWalletTx::HasInputs() const
{
    // Covers the same sources as AllInputs without building the list.
    if (m_mweb_info && m_mweb_info->spent_id) return true;
    if (!tx) return false;
    return !tx->vin.empty() || (tx->mweb_transaction && !tx->mweb_transaction->GetInputs().empty());
}

std::vector<CTxOutput> CWalletTx::AllOutputs() const
{
    std::vector<CTxOutput> outputs;
    if (tx) outputs = tx->GetAllOutputs();
    if (m_mweb_info && m_mweb_info->coin) outputs.emplace_back(m_mweb_info->coin->output_id);
    return outputs;
}

CAmount CWalletTx::GetCachedAmount(AmountKind kind, isminetype filter, bool recalculate,
                                   const std::function<CAmount(isminetype)>& compute) const
{
    CachedAmount& slot = m_amount_cache.at(size_t(kind));
    // A filled slot is returned without calling compute, so after a change in what the amount
    // depends on, the caller has to pass recalculate to get a fresh value.
    if (!recalculate && slot.IsFilled(filter)) return slot.Get(filter);
    const CAmount value = compute(filter);
    slot.Set(filter, value);
    m_cache_empty = false;
    return value;
}

void CWalletTx::FillStoredKeys(mapValue_t& map) const
{
    map["fromaccount"] = "";
    // Fields at their default have their key erased rather than skipped, because the map may still
    // hold a value from before, which the next load would take as current.
    if (m_order_pos != -1) map["n"] = tfm::format("%d", m_order_pos);
    else map.erase("n");
    if (m_time_smart) map["timesmart"] = tfm::format("%u", m_time_smart);
    else map.erase("timesmart");
    if (!pegout_indices.empty()) map["pegout_indices"] = PegoutIndicesToHex(pegout_indices);
    else map.erase("pegout_indices");
    if (m_mweb_info) map["mweb_info"] = m_mweb_info->ToHex();
    else map.erase("mweb_info");
    if (m_pool_let_go) map["pool_let_go"] = "1";
    else map.erase("pool_let_go");
}

void CWalletTx::ReadStoredKeys()
{
    auto n = mapValue.find("n");
    m_order_pos = n != mapValue.end() ? TextToInt64(n->second) : -1;
    auto smart = mapValue.find("timesmart");
    m_time_smart = smart != mapValue.end() ? uint32_t(TextToInt64(smart->second)) : 0;
    auto pegouts = mapValue.find("pegout_indices");
    if (pegouts != mapValue.end()) pegout_indices = PegoutIndicesFromHex(pegouts->second);
    auto info = mapValue.find("mweb_info");
    if (info != mapValue.end()) m_mweb_info = MWEB::WalletTxInfo::FromHex(info->second);
    else m_mweb_info.reset();
    // Presence alone sets the flag; the text of the value is ignored.
    m_pool_let_go = mapValue.count("pool_let_go") > 0;

    // Once parsed, these keys leave mapValue, so the fields are the only copy until FillStoredKeys
    // writes them again. "spent" is dropped without being read.
    for (const char* key : {"fromaccount", "spent", "n", "timesmart", "mweb_info", "pegout_indices", "pool_let_go"}) {
        mapValue.erase(key);
    }
}

void CWalletTx::SetConfirmFromStored(const uint256& hash_block, int32_t block_index)
{
    m_confirm = ConfirmState{};
    // Index -1 marks a record outside the chain: with ABANDONED_MARK it is abandoned, with another
    // hash it conflicts with that block. Otherwise a non-null hash means confirmed at that index,
    // and a null hash keeps the default state.
    if (block_index == -1) {
        if (hash_block == ABANDONED_MARK) {
            m_confirm.status = TxStatus::Abandoned;
        } else {
            m_confirm.status = TxStatus::Conflicted;
            m_confirm.hashBlock = hash_block;
        }
    } else if (!hash_block.IsNull()) {
        m_confirm.status = TxStatus::Confirmed;
        m_confirm.hashBlock = hash_block;
        m_confirm.block_index = block_index;
    }
}

bool IsCoinbaseTx(const CTransaction& tx)
{
    // A coinbase has exactly one input, and it refers to no previous output: null hash and the
    // highest index.
    return tx.vin.size() == 1 && tx.vin[0].prevout.hash.IsNull() && tx.vin[0].prevout.n == 0xFFFFFFFF;
}

int CWalletTx::BlocksToMaturity() const
{
    if (!tx) return 0;
    // A negative depth counts as 0, so the wait never exceeds the full period. A coinbase at depth
    // 1 has 100 blocks left and at depth 101 none; a HogEx transaction at depth 1 has 5 left and
    // at depth 6 none.
    const int depth = std::max(0, GetDepthInMainChain());
    if (IsCoinbaseTx(*tx)) return std::max(0, 101 - depth);
    if (tx->IsHogExTransaction()) return std::max(0, 6 - depth);
    return 0;
}

bool CWalletTx::SameExceptSignatures(const CWalletTx& a, const CWalletTx& b)
{
    // With a transaction missing, the two match only if both are missing.
    if (!a.tx || !b.tx) return a.tx == b.tx;
    CMutableTransaction ma(*a.tx);
    CMutableTransaction mb(*b.tx);
    // Works on mutable copies, leaving the records untouched. Witness data needs no clearing
    // because GetHash does not cover it.
    for (CTxIn& in : ma.vin) in.scriptSig.clear();
    for (CTxIn& in : mb.vin) in.scriptSig.clear();
    return CTransaction(std::move(ma)).GetHash() == CTransaction(std::move(mb)).GetHash();
}

} // namespace wallet
