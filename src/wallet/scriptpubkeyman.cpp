/*
 * Salts and computes the hash of output scripts, and supplies two base-manager defaults: the
 * current time as oldest pool key time, and no solving provider.
 */
#include <wallet/scriptpubkeyman.h>

#include <crypto/siphash.h>
#include <random.h>
#include <script/signingprovider.h>
#include <util/time.h>

namespace wallet {

SaltedScriptHasher::SaltedScriptHasher()
{
    // Each newly constructed hasher draws its own keys; a copy hashes like its source.
    FastRandomContext rng;
    k0 = rng.Draw64();
    k1 = rng.Draw64();
}

size_t SaltedScriptHasher::operator()(const CScript& script) const
{
    return size_t(CSipHasher(k0, k1).Write(script.data(), script.size()).Finish());
}

int64_t ScriptPubKeyMan::OldestPoolKeyTime() const
{
    return GetTime();
}

std::unique_ptr<SigningProvider> ScriptPubKeyMan::MakeSolvingProvider(const DestinationAddr& /*script*/) const
{
    return nullptr;
}

} // namespace wallet
