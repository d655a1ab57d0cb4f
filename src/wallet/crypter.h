// Encryption of wallet secrets: the passphrase-derived key that seals the
// master key, and the sealing of private keys under the master key.
#ifndef VORN_WALLET_CRYPTER_H
#define VORN_WALLET_CRYPTER_H

#include <pubkey.h>
#include <support/allocators/secure.h>
#include <uint256.h>
#include <wallet/records.h>

#include <cstdint>
#include <vector>

class CKey;

namespace wallet {

static constexpr unsigned int WALLET_CRYPTO_KEY_SIZE = 32;
static constexpr unsigned int WALLET_CRYPTO_SALT_SIZE = 8;
static constexpr unsigned int WALLET_CRYPTO_IV_SIZE = 16;

/** Secret bytes kept in locked memory and wiped when released. */
typedef std::vector<unsigned char, LockedMemoryAllocator<unsigned char>> CKeyingMaterial;

/**
 * Key and IV from a passphrase: SHA-512 over passphrase then salt, rehashed
 * until rounds digests were computed; the key is bytes 0-31 of the last
 * digest and the IV bytes 32-47. Returns 32, or 0 when rounds is 0 or an
 * output is missing.
 */
int PassphraseDigestSHA512(const std::vector<unsigned char>& salt, const SecureString& passphrase, unsigned int rounds,
                           unsigned char* key_out, unsigned char* iv_out);

/** AES-256-CBC with padding under one key and IV held in locked memory. */
class WalletCrypter
{
public:
    WalletCrypter();
    ~WalletCrypter();
    WalletCrypter(const WalletCrypter&) = delete;
    WalletCrypter& operator=(const WalletCrypter&) = delete;

    /** Derives key and IV; method 0 is the only one known. On failure the key and IV are zeros. */
    bool DeriveKeyFromPassphrase(const SecureString& passphrase, const std::vector<unsigned char>& salt, unsigned int rounds, unsigned int method);
    /** Takes a 32-byte key and a 16-byte IV; anything else is refused and changes nothing. */
    bool SetKeyAndIV(const CKeyingMaterial& key, const std::vector<unsigned char>& iv);
    bool EncryptBytes(const CKeyingMaterial& plaintext, std::vector<unsigned char>& ciphertext) const;
    bool DecryptBytes(const std::vector<unsigned char>& ciphertext, CKeyingMaterial& plaintext) const;

    bool KeyReady() const { return m_key_ready; }

private:
    void Wipe();

    std::vector<unsigned char, LockedMemoryAllocator<unsigned char>> m_aes_key;
    std::vector<unsigned char, LockedMemoryAllocator<unsigned char>> m_aes_iv;
    bool m_key_ready{false};
};

/** Seals a secret under the master key; the IV is the first 16 bytes of iv_source. */
bool EncryptWithMasterKey(const CKeyingMaterial& master_key, const CKeyingMaterial& secret, const uint256& iv_source, std::vector<unsigned char>& ciphertext);
bool DecryptWithMasterKey(const CKeyingMaterial& master_key, const std::vector<unsigned char>& ciphertext, const uint256& iv_source, CKeyingMaterial& secret);

/** Seals a private key: its 32 secret bytes under the master key with the public key's hash as IV source. */
bool EncryptPrivateKey(const CKeyingMaterial& master_key, const CKey& key, const CPubKey& pubkey, std::vector<unsigned char>& ciphertext);

/** Opens a sealed private key; true only when it is 32 bytes and matches pubkey. */
bool DecryptPrivateKey(const CKeyingMaterial& master_key, const std::vector<unsigned char>& crypted_secret, const CPubKey& pubkey, CKey& key);

} // namespace wallet

#endif // VORN_WALLET_CRYPTER_H
