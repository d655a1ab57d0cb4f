/*
 * Releases a still held change reservation when an assembly's state is destroyed.
 */
#include <wallet/inprocesstx.h>

namespace wallet {

InProcessTx::InProcessTx() = default;

InProcessTx::~InProcessTx()
{
    if (change_reservation) change_reservation->Release();
}

} // namespace wallet
