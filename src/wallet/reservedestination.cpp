// Reserving, keeping and giving back one key-pool destination.
#include <wallet/reservedestination.h>

#include <pubkey.h>
#include <util/time.h>
#include <wallet/records.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

ReserveDestination::~ReserveDestination()
{
    Release();
}

bool ReserveDestination::Obtain(CTxDestination& dest, bool internal)
{
    AssertLockHeld(m_owner_wallet->m_wallet_mutex);
    m_key_manager = m_owner_wallet->ActiveScriptPubKeyMan(m_type, internal);
    if (!m_key_manager) return false;
    if (m_reserved_index == -1) {
        // Nothing is reserved on a wallet whose writes failed: keeping it could not be recorded.
        if (m_owner_wallet->WalletDatabaseRef().WriteFailed()) return false;
        // A destination already in the pool goes out at once and the pool is
        // refilled after the caller; an empty pool is topped up first. One
        // that could not grow may still hold a destination.
        const size_t pooled = m_key_manager->PoolDestinationCount(m_type, internal);
        if (pooled == 0) util::IgnoreResult(m_key_manager->TopUp(0));
        wallet::CKeyPool keypool(GetTime(), CPubKey(), false);
        int64_t index;
        if (!m_key_manager->ReserveNewDestination(m_type, internal, m_destination, index, keypool)) return false;
        m_owner_wallet->ScheduleKeyPoolRefill(m_key_manager->ManagerId(), m_key_manager->PoolDestinationCount(m_type, internal));
        m_reserved_index = index;
        m_change_pool = keypool.fChange;
    }
    dest = m_destination;
    return true;
}

void ReserveDestination::KeepReserved()
{
    AssertLockHeld(m_owner_wallet->m_wallet_mutex);
    if (m_reserved_index != -1) m_key_manager->KeepDestination(m_reserved_index, m_type);
    m_reserved_index = -1;
    m_destination = CNoDestination();
}

void ReserveDestination::Release()
{
    if (m_reserved_index != -1) {
        wallet::KeyPurpose purpose;
        if (m_type == OutputType::MWEB) {
            purpose = wallet::KeyPurpose::MWEB;
        } else {
            purpose = m_change_pool ? wallet::KeyPurpose::INTERNAL : wallet::KeyPurpose::EXTERNAL;
        }
        m_key_manager->ReleaseDestination(m_reserved_index, purpose, m_destination);
    }
    m_reserved_index = -1;
    m_destination = CNoDestination();
}
