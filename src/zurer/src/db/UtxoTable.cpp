/*
 * Stores UTXOs keyed by the hex form of their output ID, with lookups and removals taking lists of
 * IDs. As a batch is optional, each operation picks between the batch's Database and the plain
 * wrapper.
 */
#include <mw/db/UtxoTable.h>
#include <mw/db/common/Database.h>

static const DBTable UTXO_TABLE{'U'};

UtxoTable::UtxoTable(mw::DBWrapper* pDB, mw::DBBatch* pBatch)
    : m_pDB(pDB), m_pDatabase(pBatch != nullptr ? std::make_unique<Database>(pDB, pBatch) : nullptr) {}

UtxoTable::~UtxoTable() = default;

std::unique_ptr<UtxoTable> OpenUtxoTable(mw::DBWrapper* pDB, mw::DBBatch* pBatch)
{
    return std::make_unique<UtxoTable>(pDB, pBatch);
}

// The pointers are dereferenced for their output ID, so none may be null.
void UtxoTable::AddUtxoRecords(const std::vector<UTXO::CPtr>& utxos)
{
    std::vector<DBEntry<UTXO>> entries;
    entries.reserve(utxos.size());
    for (const UTXO::CPtr& pUtxo : utxos) {
        entries.emplace_back(pUtxo->GetOutputID().ToHex(), pUtxo);
    }

    WithDatabase(m_pDatabase.get(), m_pDB, [&](Database& db) { db.Put(UTXO_TABLE, entries); });
}

// Unknown IDs are left out rather than reported: three IDs with one missing give a map of two.
// Repeated IDs collapse into one entry, so compare keys, not sizes, to find what is absent.
std::unordered_map<mw::Hash, UTXO::CPtr> UtxoTable::GetUtxoRecords(const std::vector<mw::Hash>& output_ids) const
{
    std::unordered_map<mw::Hash, UTXO::CPtr> utxos;
    for (const mw::Hash& output_id : output_ids) {
        const std::string key = output_id.ToHex();
        auto pEntry = m_pDatabase ? m_pDatabase->Get<UTXO>(UTXO_TABLE, key)
                                  : Database::Read<UTXO>(m_pDB, UTXO_TABLE, key);
        if (pEntry != nullptr) {
            utxos.insert({output_id, pEntry->item});
        }
    }
    return utxos;
}

void UtxoTable::RemoveUtxoRecords(const std::vector<mw::Hash>& output_ids)
{
    for (const mw::Hash& output_id : output_ids) {
        // Each ID gets its own WithDatabase call, whereas AddUtxoRecords writes its whole list in
        // one.
        WithDatabase(m_pDatabase.get(), m_pDB, [&](Database& db) { db.Delete(UTXO_TABLE, output_id.ToHex()); });
    }
}
