#include <wallet/scriptpubkeyman.h>

#include <script/signingprovider.h>
#include <util/time.h>

namespace wallet {

int64_t ScriptPubKeyMan::OldestPoolKeyTime() const
{
    return GetTime();
}

std::unique_ptr<SigningProvider> ScriptPubKeyMan::MakeSolvingProvider(const DestinationAddr& /*script*/) const
{
    return nullptr;
}

} // namespace wallet
