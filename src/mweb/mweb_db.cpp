/*
 * Wraps a newly opened store iterator in a DBIterator that owns it.
 */
#include <mweb/mweb_db.h>

namespace MWEB {

std::unique_ptr<mw::DBIterator> DBWrapper::NewIterator()
{
    return std::make_unique<DBIterator>(std::unique_ptr<CDBStoreIterator>(m_store.OpenIterator()));
}

} // namespace MWEB
