/*
 * Converts 16-, 32- and 64-bit integers to and from byte strings of fixed order, whatever the
 * host's own order. The 16-bit helpers build the value from single bytes; the wider ones copy the
 * whole word and swap it when host and wanted order differ.
 */
#ifndef VORN_CRYPTO_COMMON_H
#define VORN_CRYPTO_COMMON_H

#include <cstdint>
#include <cstring>

// Byte-order helpers for the hash and cipher code. They go through memcpy so
// any alignment is accepted; the compiler turns them into single loads.

inline uint16_t ReadLE16(const unsigned char* p)
{
    // The shift is done in int after promotion, so the result is cast back to 16 bits.
    return uint16_t(p[0]) | uint16_t(uint16_t(p[1]) << 8);
}

inline uint32_t ReadLE32(const unsigned char* p)
{
    uint32_t x;
    std::memcpy(&x, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // Bytes 01 02 03 04 must read as 0x04030201; a big-endian host loads 0x01020304 and needs the
    // swap.
    x = __builtin_bswap32(x);
#endif
    return x;
}

inline uint64_t ReadLE64(const unsigned char* p)
{
    uint64_t x;
    std::memcpy(&x, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap64(x);
#endif
    return x;
}

inline void WriteLE16(unsigned char* p, uint16_t x)
{
    p[0] = uint8_t(x);
    p[1] = uint8_t(x >> 8);
}

inline void WriteLE32(unsigned char* p, uint32_t x)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap32(x);
#endif
    std::memcpy(p, &x, 4);
}

inline void WriteLE64(unsigned char* p, uint64_t x)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap64(x);
#endif
    std::memcpy(p, &x, 8);
}

inline uint16_t ReadBE16(const unsigned char* p)
{
    return uint16_t(uint16_t(p[0]) << 8) | uint16_t(p[1]);
}

inline void WriteBE16(unsigned char* p, uint16_t x)
{
    p[0] = uint8_t(x >> 8);
    p[1] = uint8_t(x);
}

inline uint32_t ReadBE32(const unsigned char* p)
{
    uint32_t x;
    std::memcpy(&x, p, 4);
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    // The negated test also swaps when the compiler defines no byte order macro, so such a host is
    // taken as little-endian.
    x = __builtin_bswap32(x);
#endif
    return x;
}

inline uint64_t ReadBE64(const unsigned char* p)
{
    uint64_t x;
    std::memcpy(&x, p, 8);
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    x = __builtin_bswap64(x);
#endif
    return x;
}

inline void WriteBE32(unsigned char* p, uint32_t x)
{
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    // x is a by-value copy, so swapping it leaves the caller's variable alone.
    x = __builtin_bswap32(x);
#endif
    std::memcpy(p, &x, 4);
}

inline void WriteBE64(unsigned char* p, uint64_t x)
{
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    x = __builtin_bswap64(x);
#endif
    std::memcpy(p, &x, 8);
}

#endif // VORN_CRYPTO_COMMON_H
