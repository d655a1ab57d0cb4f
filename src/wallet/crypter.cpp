/*
 * Turns a passphrase into an AES-256 key and IV, and encrypts and decrypts wallet secrets with
 * such a pair. A WalletCrypter refuses to work until a key is derived or set, then serves both
 * directions. The master-key functions build a short-lived crypter for each call, with an IV cut
 * from a caller-supplied hash, and the private-key functions sit on top of them with the public
 * key's hash in that role. Opening a private key ends by checking it against its public key, since
 * decryption alone does not prove the master key right.
 */
#include <wallet/crypter.h>

#include <crypto/aes.h>
#include <crypto/sha512.h>
#include <key.h>
#include <support/cleanse.h>

namespace wallet {

int PassphraseDigestSHA512(const std::vector<unsigned char>& salt, const SecureString& passphrase, unsigned int rounds,
                           unsigned char* key_out, unsigned char* iv_out)
{
    if (rounds < 1 || key_out == nullptr || iv_out == nullptr) return 0;

    unsigned char digest[CSHA512::OUTPUT_SIZE];
    CSHA512 hasher;
    hasher.Write(reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size());
    hasher.Write(salt.data(), salt.size());
    hasher.Finish(digest);
    // The digest above counts as the first round, so the loop starts at 1: rounds = 1 skips it,
    // rounds = 3 rehashes twice.
    for (unsigned int i = 1; i < rounds; ++i) {
        hasher.Reset().Write(digest, sizeof(digest)).Finish(digest);
    }
    // 48 of the 64 digest bytes are used, 32 for the key and 16 for the IV; the last 16 are
    // dropped.
    std::copy(digest, digest + WALLET_CRYPTO_KEY_SIZE, key_out);
    std::copy(digest + WALLET_CRYPTO_KEY_SIZE, digest + WALLET_CRYPTO_KEY_SIZE + WALLET_CRYPTO_IV_SIZE, iv_out);
    memory_cleanse(digest, sizeof(digest));
    // The hasher's block buffer still holds the input of the last round.
    memory_cleanse(&hasher, sizeof(hasher));
    return WALLET_CRYPTO_KEY_SIZE;
}

WalletCrypter::WalletCrypter() : m_aes_key(WALLET_CRYPTO_KEY_SIZE), m_aes_iv(WALLET_CRYPTO_IV_SIZE) {}

WalletCrypter::~WalletCrypter()
{
    Wipe();
    m_key_ready = false;
}

void WalletCrypter::Wipe()
{
    memory_cleanse(m_aes_key.data(), m_aes_key.size());
    memory_cleanse(m_aes_iv.data(), m_aes_iv.size());
}

bool WalletCrypter::DeriveKeyFromPassphrase(const SecureString& passphrase, const std::vector<unsigned char>& salt, unsigned int rounds, unsigned int method)
{
    if (rounds < 1 || salt.size() != WALLET_CRYPTO_SALT_SIZE) return false;

    int key_len = 0;
    // Any other method leaves key_len at 0, which the length check below turns into a failure.
    if (method == 0) key_len = PassphraseDigestSHA512(salt, passphrase, rounds, m_aes_key.data(), m_aes_iv.data());
    if (key_len != int(WALLET_CRYPTO_KEY_SIZE)) {
        Wipe();
        return false;
    }
    m_key_ready = true;
    return true;
}

bool WalletCrypter::SetKeyAndIV(const CKeyingMaterial& key, const std::vector<unsigned char>& iv)
{
    if (key.size() != WALLET_CRYPTO_KEY_SIZE || iv.size() != WALLET_CRYPTO_IV_SIZE) return false;
    // The constructor sized both buffers, so these copies fit only because of the length check
    // above.
    std::copy(key.begin(), key.end(), m_aes_key.begin());
    std::copy(iv.begin(), iv.end(), m_aes_iv.begin());
    m_key_ready = true;
    return true;
}

bool WalletCrypter::EncryptBytes(const CKeyingMaterial& plaintext, std::vector<unsigned char>& ciphertext) const
{
    if (!m_key_ready) return false;
    // Padding always adds between 1 and 16 bytes.
    ciphertext.resize(plaintext.size() + AES_BLOCKSIZE);
    CCbcEncryptAES256 enc(m_aes_key.data(), m_aes_iv.data(), true);
    const int len = enc.Encrypt(plaintext.data(), int(plaintext.size()), ciphertext.data());
    if (len < int(plaintext.size())) return false;
    // Trims the spare room: 20 bytes of plaintext get a 36-byte buffer but encrypt to 32, while a
    // 32-byte key fills all 48.
    ciphertext.resize(len);
    return true;
}

bool WalletCrypter::DecryptBytes(const std::vector<unsigned char>& ciphertext, CKeyingMaterial& plaintext) const
{
    if (!m_key_ready) return false;
    plaintext.resize(ciphertext.size());
    CCbcDecryptAES256 dec(m_aes_key.data(), m_aes_iv.data(), true);
    // The padding is the only check made here, and a wrong key can pass it by chance, so success
    // does not prove that the plaintext is genuine.
    const int len = dec.Decrypt(ciphertext.data(), int(ciphertext.size()), plaintext.data());
    if (len == 0) {
        // Nothing of a failed decryption may linger in the caller's buffer.
        memory_cleanse(plaintext.data(), plaintext.size());
        plaintext.clear();
        return false;
    }
    plaintext.resize(len);
    return true;
}

namespace {
std::vector<unsigned char> IvFrom(const uint256& iv_source)
{
    return std::vector<unsigned char>(iv_source.begin(), iv_source.begin() + WALLET_CRYPTO_IV_SIZE);
}
} // namespace

bool EncryptWithMasterKey(const CKeyingMaterial& master_key, const CKeyingMaterial& secret, const uint256& iv_source, std::vector<unsigned char>& ciphertext)
{
    // The crypter holds its own copy of the master key, which its destructor wipes on every return
    // path.
    WalletCrypter crypter;
    if (!crypter.SetKeyAndIV(master_key, IvFrom(iv_source))) return false;
    return crypter.EncryptBytes(secret, ciphertext);
}

bool DecryptWithMasterKey(const CKeyingMaterial& master_key, const std::vector<unsigned char>& ciphertext, const uint256& iv_source, CKeyingMaterial& secret)
{
    WalletCrypter crypter;
    if (!crypter.SetKeyAndIV(master_key, IvFrom(iv_source))) return false;
    return crypter.DecryptBytes(ciphertext, secret);
}

bool EncryptPrivateKey(const CKeyingMaterial& master_key, const CKey& key, const CPubKey& pubkey, std::vector<unsigned char>& ciphertext)
{
    const CKeyingMaterial secret(key.begin(), key.end());
    // The IV needs no storage, because DecryptPrivateKey recomputes it from the public key.
    return EncryptWithMasterKey(master_key, secret, pubkey.GetHash(), ciphertext);
}

bool DecryptPrivateKey(const CKeyingMaterial& master_key, const std::vector<unsigned char>& crypted_secret, const CPubKey& pubkey, CKey& key)
{
    CKeyingMaterial secret;
    if (!DecryptWithMasterKey(master_key, crypted_secret, pubkey.GetHash(), secret)) return false;
    // Must precede the next check, which receives a bare pointer and no length.
    if (secret.size() != 32) return false;
    if (IsValidSecretKeyBytes(secret.data())) {
        // The sealed bytes do not record whether the public key is compressed, so that flag comes
        // from pubkey.
        key.Set(secret.begin(), secret.end(), pubkey.IsCompressed());
    } else {
        // Replaces whatever key the caller passed in, so that an old valid one cannot satisfy the
        // final test.
        key = CKey();
    }
    // CKeyingMaterial wipes the secret when it goes out of scope.
    return key.IsValid() && key.VerifyPubKey(pubkey);
}

} // namespace wallet
