// Address texts for the GUI tests: addresses of the selected chain (regtest)
// and of the main chain, which regtest must refuse.
#ifndef VORN_QT_TEST_ADDRESSES_H
#define VORN_QT_TEST_ADDRESSES_H

#include <base58.h>
#include <bech32.h>
#include <chainparams.h>
#include <key_io.h>
#include <script/standard.h>
#include <uint256.h>
#include <util/system.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qt_test {

inline uint160 SampleHash()
{
    return uint160(std::vector<unsigned char>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                               0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22, 0x33});
}

/** 33-byte compressed-key forms: the MWEB address decoder checks only their length. */
inline StealthAddress SampleStealthAddress()
{
    std::vector<uint8_t> scan(33, 0x11), spend(33, 0x22);
    scan[0] = 0x02;
    spend[0] = 0x03;
    return StealthAddress(PublicKey(scan), PublicKey(spend));
}

inline std::string RegtestBech32() { return DestinationToString(WitnessV0KeyHash(SampleHash())); }
inline std::string RegtestBase58() { return DestinationToString(PKHash(SampleHash())); }
inline std::string RegtestMweb() { return DestinationToString(SampleStealthAddress()); }

/** Bech32 text of a witness version 0 program under another network's prefix. */
inline std::string Bech32Of(const std::string& hrp, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> data{0};
    uint32_t acc = 0;
    int bits = 0;
    for (const uint8_t b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            data.push_back((acc >> bits) & 31);
        }
    }
    if (bits > 0) data.push_back((acc << (5 - bits)) & 31);
    return bech32::Encode(bech32::Encoding::BECH32, hrp, data);
}

inline std::string MainBech32()
{
    const uint160 hash = SampleHash();
    return Bech32Of(CreateChainParams(g_option_manager, "main")->Bech32HRP(), std::vector<uint8_t>(hash.begin(), hash.end()));
}

inline std::string MainBase58()
{
    std::vector<uint8_t> bytes = CreateChainParams(g_option_manager, "main")->Base58Prefix(CChainParams::KEY_HASH_ADDRESS);
    const uint160 hash = SampleHash();
    bytes.insert(bytes.end(), hash.begin(), hash.end());
    return EncodeBase58WithChecksum(bytes);
}

inline std::string MainMweb()
{
    return Bech32Of(CreateChainParams(g_option_manager, "main")->MWEB_HRP(), SampleStealthAddress().Serialized());
}

} // namespace qt_test

#endif // VORN_QT_TEST_ADDRESSES_H
