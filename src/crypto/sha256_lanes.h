#ifndef VORN_CRYPTO_SHA256_LANES_H
#define VORN_CRYPTO_SHA256_LANES_H

// Double SHA-256 of N independent 64-byte inputs, one input per 32-bit lane
// of a vector type. Instantiated by the SSE4.1 (4 lanes) and AVX2 (8 lanes)
// units; everything has internal linkage because each unit is built for a
// different instruction set. `Ops` supplies the vector operations:
//   V Add(V, V), Xor(V, V), And(V, V), Or(V, V), Shr<n>(V), Shl<n>(V),
//   V Set1(uint32_t), V Gather(const unsigned char* in, int word) and
//   void Scatter(unsigned char* out, int word, V).

#include <crypto/sha256_constants.h>

#include <cstdint>

namespace {
namespace sha256_lanes {

template <typename Ops>
struct Lanes {
    using V = typename Ops::V;

    template <int N>
    static inline V Rotr(V x) { return Ops::Or(Ops::template Shr<N>(x), Ops::template Shl<32 - N>(x)); }

    static inline V Ch(V e, V f, V g) { return Ops::Xor(g, Ops::And(e, Ops::Xor(f, g))); }
    static inline V Maj(V a, V b, V c) { return Ops::Or(Ops::And(a, b), Ops::And(c, Ops::Or(a, b))); }
    static inline V S0(V x) { return Ops::Xor(Ops::Xor(Rotr<2>(x), Rotr<13>(x)), Rotr<22>(x)); }
    static inline V S1(V x) { return Ops::Xor(Ops::Xor(Rotr<6>(x), Rotr<11>(x)), Rotr<25>(x)); }
    static inline V s0(V x) { return Ops::Xor(Ops::Xor(Rotr<7>(x), Rotr<18>(x)), Ops::template Shr<3>(x)); }
    static inline V s1(V x) { return Ops::Xor(Ops::Xor(Rotr<17>(x), Rotr<19>(x)), Ops::template Shr<10>(x)); }

    static inline void Round(V a, V b, V c, V& d, V e, V f, V g, V& h, V kw)
    {
        const V t1 = Ops::Add(Ops::Add(h, S1(e)), Ops::Add(Ch(e, f, g), kw));
        const V t2 = Ops::Add(S0(a), Maj(a, b, c));
        d = Ops::Add(d, t1);
        h = Ops::Add(t1, t2);
    }

    /** 64 rounds over message words w (expanded in place) into state s. */
    static inline void Compress(V* s, V* w)
    {
        using sha256_constants::K;
        V a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
        for (int i = 0; i < 64; i += 16) {
            if (i > 0) {
                for (int j = 0; j < 16; ++j) {
                    w[j] = Ops::Add(Ops::Add(w[j], s1(w[(j + 14) & 15])), Ops::Add(w[(j + 9) & 15], s0(w[(j + 1) & 15])));
                }
            }
            for (int j = 0; j < 16; j += 8) {
                Round(a, b, c, d, e, f, g, h, Ops::Add(w[j + 0], Ops::Set1(K[i + j + 0])));
                Round(h, a, b, c, d, e, f, g, Ops::Add(w[j + 1], Ops::Set1(K[i + j + 1])));
                Round(g, h, a, b, c, d, e, f, Ops::Add(w[j + 2], Ops::Set1(K[i + j + 2])));
                Round(f, g, h, a, b, c, d, e, Ops::Add(w[j + 3], Ops::Set1(K[i + j + 3])));
                Round(e, f, g, h, a, b, c, d, Ops::Add(w[j + 4], Ops::Set1(K[i + j + 4])));
                Round(d, e, f, g, h, a, b, c, Ops::Add(w[j + 5], Ops::Set1(K[i + j + 5])));
                Round(c, d, e, f, g, h, a, b, Ops::Add(w[j + 6], Ops::Set1(K[i + j + 6])));
                Round(b, c, d, e, f, g, h, a, Ops::Add(w[j + 7], Ops::Set1(K[i + j + 7])));
            }
        }
        s[0] = Ops::Add(s[0], a); s[1] = Ops::Add(s[1], b); s[2] = Ops::Add(s[2], c); s[3] = Ops::Add(s[3], d);
        s[4] = Ops::Add(s[4], e); s[5] = Ops::Add(s[5], f); s[6] = Ops::Add(s[6], g); s[7] = Ops::Add(s[7], h);
    }

    /** 64 rounds with a constant, pre-expanded schedule (round constants included). */
    static inline void CompressConst(V* s, const uint32_t* kw)
    {
        V a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
        for (int i = 0; i < 64; i += 8) {
            Round(a, b, c, d, e, f, g, h, Ops::Set1(kw[i + 0]));
            Round(h, a, b, c, d, e, f, g, Ops::Set1(kw[i + 1]));
            Round(g, h, a, b, c, d, e, f, Ops::Set1(kw[i + 2]));
            Round(f, g, h, a, b, c, d, e, Ops::Set1(kw[i + 3]));
            Round(e, f, g, h, a, b, c, d, Ops::Set1(kw[i + 4]));
            Round(d, e, f, g, h, a, b, c, Ops::Set1(kw[i + 5]));
            Round(c, d, e, f, g, h, a, b, Ops::Set1(kw[i + 6]));
            Round(b, c, d, e, f, g, h, a, Ops::Set1(kw[i + 7]));
        }
        s[0] = Ops::Add(s[0], a); s[1] = Ops::Add(s[1], b); s[2] = Ops::Add(s[2], c); s[3] = Ops::Add(s[3], d);
        s[4] = Ops::Add(s[4], e); s[5] = Ops::Add(s[5], f); s[6] = Ops::Add(s[6], g); s[7] = Ops::Add(s[7], h);
    }

    /** out[32i..] = SHA256(SHA256(in[64i..64i+63])) for every lane i; out may equal in. */
    static inline void DoubleHash64(unsigned char* out, const unsigned char* in)
    {
        using sha256_constants::IV;
        V w[16];
        for (int j = 0; j < 16; ++j) w[j] = Ops::Gather(in, j);
        V s[8];
        for (int j = 0; j < 8; ++j) s[j] = Ops::Set1(IV[j]);
        Compress(s, w);
        CompressConst(s, sha256_constants::PAD64_KW);
        for (int j = 0; j < 8; ++j) w[j] = s[j];
        w[8] = Ops::Set1(0x80000000);
        for (int j = 9; j < 15; ++j) w[j] = Ops::Set1(0);
        w[15] = Ops::Set1(256);
        for (int j = 0; j < 8; ++j) s[j] = Ops::Set1(IV[j]);
        Compress(s, w);
        for (int j = 0; j < 8; ++j) Ops::Scatter(out, j, s[j]);
    }
};

} // namespace sha256_lanes
} // namespace

#endif // VORN_CRYPTO_SHA256_LANES_H
