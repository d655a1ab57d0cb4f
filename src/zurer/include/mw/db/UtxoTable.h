/*
 * Declares bulk adding, lookup and removal of unspent outputs, working through a Database object
 * that the table owns.
 */
#ifndef VORN_MW_DB_UTXOTABLE_H
#define VORN_MW_DB_UTXOTABLE_H

#include <mw/db/DBWrapper.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/UTXO.h>

#include <memory>
#include <unordered_map>
#include <vector>

class Database;

// Table 'U': one record per unspent MWEB output, keyed by the hex output id.
class UtxoTable
{
public:
    UtxoTable(mw::DBWrapper* pDB, mw::DBBatch* pBatch);
    // Defined where Database is a complete type: the unique_ptr to the forward-declared class
    // cannot be destroyed from this header alone.
    ~UtxoTable();

    void AddUtxoRecords(const std::vector<UTXO::CPtr>& utxos);
    std::unordered_map<mw::Hash, UTXO::CPtr> GetUtxoRecords(const std::vector<mw::Hash>& output_ids) const;
    void RemoveUtxoRecords(const std::vector<mw::Hash>& output_ids);

private:
    mw::DBWrapper* m_pDB;
    std::unique_ptr<Database> m_pDatabase;
};

std::unique_ptr<UtxoTable> OpenUtxoTable(mw::DBWrapper* pDB, mw::DBBatch* pBatch = nullptr);

#endif // VORN_MW_DB_UTXOTABLE_H
