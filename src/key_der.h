#ifndef VORN_KEY_DER_H
#define VORN_KEY_DER_H

#include <key.h>
#include <pubkey.h>

/**
 * The DER private key of key, as CKey::GetPrivKey writes it, with pubkey
 * written inside instead of computing it again. The caller has checked that
 * pubkey is key's; one of the other encoding is computed all the same.
 */
// REQUIRES: key.IsValid().
CPrivKey PrivKeyDerWithPubKey(const CKey& key, const CPubKey& pubkey);

#endif // VORN_KEY_DER_H
