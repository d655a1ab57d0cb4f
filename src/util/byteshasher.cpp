/*
 * Keys SipHash with two random 64-bit values per constructed hasher, so hashes are comparable only
 * between a hasher and its copies and must not be stored.
 */
#include <util/byteshasher.h>

#include <crypto/siphash.h>
#include <random.h>

CSaltedBytesHasher::CSaltedBytesHasher()
{
    unsigned char buf[8];
    FillRandomBytes(buf, 8);
    m_k0 = 0;
    for (int i = 0; i < 8; ++i) m_k0 |= uint64_t{buf[i]} << (8 * i);
    FillRandomBytes(buf, 8);
    m_k1 = 0;
    for (int i = 0; i < 8; ++i) m_k1 |= uint64_t{buf[i]} << (8 * i);
}

size_t CSaltedBytesHasher::operator()(const std::vector<unsigned char>& input) const
{
    return CSipHasher(m_k0, m_k1).Write(input.data(), input.size()).Finish();
}
