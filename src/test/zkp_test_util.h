// Shared helpers for the zkp tests.
#ifndef VORN_TEST_ZKP_TEST_UTIL_H
#define VORN_TEST_ZKP_TEST_UTIL_H

#include <zkp/zkp.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zkp_test {

// Reads two digits at a time: "abc" gives the single byte 0xab and the last digit is dropped.
// Writing i + 1 < size avoids the wraparound that size - 1 would have on an empty string.
// std::stoi throws if a pair does not start with a digit.
inline std::vector<unsigned char> DecodeHexString(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline std::string Hex(const unsigned char* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

using Bytes32 = std::array<unsigned char, 32>;

// Big-endian: 0x0102 puts 1 in b[30] and 2 in b[31].
inline Bytes32 Scalar32(uint64_t v)
{
    Bytes32 b{};
    for (int i = 0; i < 8; ++i) b[31 - i] = (unsigned char)(v >> (8 * i));
    return b;
}

// Takes at most 64 digits. Shorter input fills from the front, so "01" sets b[0], not the number
// 1.
inline Bytes32 FromHex32(const std::string& hex)
{
    Bytes32 b{};
    auto v = DecodeHexString(hex);
    std::copy(v.begin(), v.end(), b.begin());
    return b;
}

/** The group order n. */
inline Bytes32 OrderN() { return FromHex32("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"); }
/** n - k for small k. */
inline Bytes32 OrderMinus(unsigned k)
{
    // The last byte of n is 0x41 and no borrow is carried, so k may be at most 65.
    Bytes32 b = OrderN();
    b[31] = (unsigned char)(b[31] - k);
    return b;
}

/** Proofs the calling thread makes in its scope use the given number of threads. */
class ProverThreadsScope {
public:
    explicit ProverThreadsScope(size_t threads) : m_previous(zkp_bulletproof_set_prover_threads(threads)) {}
    ~ProverThreadsScope() { (void)zkp_bulletproof_set_prover_threads(m_previous); }
    // A copy would restore the earlier thread count a second time, at the wrong moment.
    ProverThreadsScope(const ProverThreadsScope&) = delete;
    ProverThreadsScope& operator=(const ProverThreadsScope&) = delete;

private:
    size_t m_previous;
};

class ZkpTest : public ::testing::Test {
protected:
    void SetUp() override { ctx = zkp_context_create(0x301); ASSERT_NE(ctx, nullptr); }
    void TearDown() override { zkp_context_destroy(ctx); }

    Bytes32 RandomKey()
    {
        std::uniform_int_distribution<int> d(0, 255);
        Bytes32 b;
        for (auto& c : b) c = (unsigned char)d(rng);
        // Clearing the top bit keeps the key below 2^255 and so below n; setting the lowest bit
        // keeps it from being zero.
        b[0] &= 0x7f;
        b[31] |= 1;
        return b;
    }

    zkp_context* ctx = nullptr;
    std::mt19937_64 rng{12345};
};

} // namespace zkp_test

#endif // VORN_TEST_ZKP_TEST_UTIL_H
