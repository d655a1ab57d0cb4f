// Salted SipHash of byte strings, for hash sets.
#ifndef VORN_UTIL_BYTESHASHER_H
#define VORN_UTIL_BYTESHASHER_H

#include <cstddef>
#include <cstdint>
#include <vector>

/** Hashes byte strings with SipHash-2-4 under keys of its own, drawn at construction. */
class CSaltedBytesHasher
{
private:
    uint64_t m_k0, m_k1;

public:
    CSaltedBytesHasher();
    size_t operator()(const std::vector<unsigned char>& input) const;
};

#endif // VORN_UTIL_BYTESHASHER_H
