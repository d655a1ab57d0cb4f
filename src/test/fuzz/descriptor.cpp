// Output descriptor texts: parsing, the public and private text forms, and
// expansion with and without the key cache.
#include <test/fuzz/fuzz.h>

#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <script/standard.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string text = FuzzText(data + 1, size - 1);
    FlatSigningProvider provider;
    std::string error;
    const std::unique_ptr<Descriptor> desc = ParseDescriptorString(text, provider, error, data[0] & 1);
    (void)DescriptorChecksumOf(text);
    if (!desc) return 0;

    // The public text parses to a descriptor with the same public text.
    const std::string pub = desc->ToDescriptorString();
    FlatSigningProvider reparsed_provider;
    const std::unique_ptr<Descriptor> reparsed = ParseDescriptorString(pub, reparsed_provider, error, true);
    FUZZ_ASSERT(reparsed);
    FUZZ_ASSERT(reparsed->ToDescriptorString() == pub);
    FUZZ_ASSERT(reparsed->IsRanged() == desc->IsRanged());

    std::string priv;
    if (desc->ToPrivateDescriptorString(provider, priv)) {
        FlatSigningProvider priv_provider;
        const std::unique_ptr<Descriptor> from_priv = ParseDescriptorString(priv, priv_provider, error, true);
        FUZZ_ASSERT(from_priv);
        FUZZ_ASSERT(from_priv->ToDescriptorString() == pub);
    }

    (void)desc->CanSolve();
    (void)desc->IsSingleType();
    (void)desc->GetOutputType();
    for (const int pos : {0, 1}) {
        std::vector<DestinationAddr> outputs;
        FlatSigningProvider expanded;
        DescriptorCache cache;
        if (!desc->ExpandOutputs(pos, provider, outputs, expanded, &cache)) continue;
        // The cache filled by the expansion is enough to repeat it.
        std::vector<DestinationAddr> cached_outputs;
        FlatSigningProvider cached_expanded;
        FUZZ_ASSERT(desc->ExpandOutputsFromCache(pos, cache, cached_outputs, cached_expanded));
        FUZZ_ASSERT(cached_outputs == outputs);
        FlatSigningProvider priv_keys;
        desc->ExpandPrivateKeys(pos, provider, priv_keys);
        if (!desc->IsRanged()) break;
    }
    return 0;
}
