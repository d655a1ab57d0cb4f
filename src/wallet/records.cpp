/*
 * Turns stored descriptor text back into a descriptor while a record is read, and supplies the
 * flag names and the load test for a stored flag word.
 */
#include <wallet/records.h>

#include <script/signingprovider.h>

namespace wallet {

void WalletDescriptor::DeserializeDescriptor(const std::string& text)
{
    std::string error;
    FlatSigningProvider keys;
    // Whatever the parser puts into keys is dropped on return.
    descriptor = ParseDescriptorString(text, keys, error, /*require_checksum=*/true);
    if (!descriptor) throw std::ios_base::failure("Invalid descriptor: " + error);
    if (mweb_scan_secret) {
        descriptor = MWEBDescriptorWithScanSecret(*descriptor, *mweb_scan_secret);
        if (!descriptor) throw std::ios_base::failure("Invalid descriptor: scan secret without an mweb() descriptor, or all zero");
    }
}

const std::map<std::string, WalletFlags> WALLET_FLAG_NAMES{
    {"avoid_reuse", WALLET_FLAG_AVOID_REUSE},
    {"blank", WALLET_FLAG_BLANK_WALLET},
    {"key_origin_metadata", WALLET_FLAG_KEY_ORIGIN_METADATA},
    {"disable_private_keys", WALLET_FLAG_DISABLE_PRIVATE_KEYS},
    {"descriptor_wallet", WALLET_FLAG_DESCRIPTORS},
};

bool AreWalletFlagsTolerable(uint64_t flags)
{
    // Bit 35 set leaves a nonzero result and gives false; an unknown bit 5 alone passes.
    return (flags & NON_TOLERABLE_WALLET_FLAGS) == 0;
}

} // namespace wallet
