// Address, private-key (WIF) and extended-key texts: decoding and the
// decode-encode-decode round trip.
#include <test/fuzz/fuzz.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/standard.h>
#include <util/system.h>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so both parameter sets are built once and reused by later runs. They are passed
    // explicitly below, which leaves the globally selected chain untouched.
    static const std::unique_ptr<const CChainParams> testnet_params = CreateChainParams(g_option_manager, CBaseChainParams::TESTNET);
    static const std::unique_ptr<const CChainParams> regtest_params = CreateChainParams(g_option_manager, CBaseChainParams::REGTEST);
    const std::string text = FuzzText(data, size);

    const CTxDestination dest = StringToDestination(text);
    // Checked for refused texts too: the decoder and the yes-or-no check must agree in both
    // directions.
    FUZZ_ASSERT(IsValidDestination(dest) == AddressStringIsValid(text));
    if (IsValidDestination(dest)) {
        const std::string encoded = DestinationToString(dest);
        FUZZ_ASSERT(StringToDestination(encoded) == dest);
        // The comparison is with the first encoding and not with the input, because one
        // destination can have several spellings, such as a bech32 address in upper case.
        FUZZ_ASSERT(DestinationToString(StringToDestination(encoded)) == encoded);
        (void)ScriptForDestination(dest);
        (void)DestinationAddrToString(DestinationAddr(dest));
    }
    for (const CChainParams* params : {testnet_params.get(), regtest_params.get()}) {
        const CTxDestination other = StringToDestination(text, *params);
        FUZZ_ASSERT(IsValidDestination(other) == AddressStringIsValid(text, *params));
    }

    const CKey key = ParseSecretString(text);
    if (key.IsValid()) {
        const CKey again = ParseSecretString(EncodeSecret(key));
        FUZZ_ASSERT(again.IsValid());
        FUZZ_ASSERT(again == key);
        // WIF records whether the public key is compressed, and losing that would lead to a
        // different address for the same secret.
        FUZZ_ASSERT(again.IsCompressed() == key.IsCompressed());
        (void)key.GetPubKey();
    }

    const CExtPubKey xpub = ParseExtPubKeyString(text);
    if (xpub.pubkey.IsValid()) {
        FUZZ_ASSERT(ParseExtPubKeyString(ExtPubKeyToString(xpub)) == xpub);
        CExtPubKey child;
        (void)xpub.DeriveChild(child, 0);
    }

    const CExtKey xprv = ParseExtPrivKeyString(text);
    if (xprv.key.IsValid()) {
        FUZZ_ASSERT(ParseExtPrivKeyString(ExtPrivKeyToString(xprv)) == xprv);
        (void)xprv.ToPublic();
        // 0x80000000 is the first hardened index, which only a private key can derive; the public
        // key above therefore uses index 0.
        CExtKey child;
        (void)xprv.DeriveChild(child, 0x80000000);
    }
    return 0;
}
