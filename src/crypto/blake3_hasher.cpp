#include <crypto/blake3_hasher.h>

CBlake3Hasher::CBlake3Hasher()
{
    blake3_hasher_init(&m_hasher);
}

CBlake3Hasher& CBlake3Hasher::Write(const unsigned char* data, size_t len)
{
    if (len > 0) blake3_hasher_update(&m_hasher, data, len);
    return *this;
}

void CBlake3Hasher::Finalize(unsigned char hash[OUTPUT_SIZE]) const
{
    blake3_hasher_finalize(&m_hasher, hash, OUTPUT_SIZE);
}

CBlake3Hasher& CBlake3Hasher::Reset()
{
    blake3_hasher_reset(&m_hasher);
    return *this;
}

void Blake3Digest32(const unsigned char* data, size_t len, unsigned char hash[CBlake3Hasher::OUTPUT_SIZE])
{
    CBlake3Hasher().Write(data, len).Finalize(hash);
}

namespace {

// The library detects the processor's features at its first hash and keeps
// them in a plain global: detecting them here, before any thread starts,
// keeps two threads' first hashes from racing on it.
[[maybe_unused]] const bool g_blake3_features_detected = [] {
    unsigned char hash[CBlake3Hasher::OUTPUT_SIZE];
    Blake3Digest32(nullptr, 0, hash);
    return true;
}();

} // namespace
