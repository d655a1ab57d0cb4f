/*
 * Builds MWEB inputs, outputs, kernels, transactions, headers and blocks from filler bytes,
 * without computing signatures or proofs. The part builders add small offsets to a seed, so
 * neighbouring fields get different bytes and another seed gives a distinguishable object. MakeTx
 * wraps caller-supplied parts, while MakeBlock pairs the default parts with a default header.
 */
#ifndef VORN_TEST_UTIL_MWEB_FIXTURES_H
#define VORN_TEST_UTIL_MWEB_FIXTURES_H

// Hand-built MWEB objects for tests. Every fixed-size value is filled with
// one repeated byte so expected byte strings are easy to write down.

#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>

#include <memory>
#include <optional>
#include <vector>

namespace mwtest {

inline std::vector<uint8_t> Fill(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

inline Input MakeInput(uint8_t features = 0x00, uint8_t seed = 0x10, std::vector<uint8_t> extra = {})
{
    std::optional<PublicKey> input_pubkey;
    // Bit 0x01 decides whether this key is present. No bit is set for extra, so a caller passing
    // extra data chooses matching features itself. With seed 0x10 this key is filled with 0x13 and
    // the signature with 0x14.
    if (features & 0x01) input_pubkey = PublicKey(Fill(33, seed + 3));
    return Input(features, mw::Hash(Fill(32, seed)), Commitment(Fill(33, seed + 1)), input_pubkey,
                 PublicKey(Fill(33, seed + 2)), std::move(extra), Signature(Fill(64, seed + 4)));
}

inline OutputMessage MakeMessage(uint8_t features = 0x01, uint8_t seed = 0x20, std::vector<uint8_t> extra = {})
{
    // The literal has eight different bytes, so a mistake in byte order shows up in the serialized
    // form.
    return OutputMessage(features, PublicKey(Fill(33, seed)), seed + 1, 0x0102030405060708ULL,
                         BigInt<16>(Fill(16, seed + 2)), std::move(extra));
}

inline Output MakeOutput(uint8_t msg_features = 0x01, uint8_t seed = 0x30)
{
    auto proof = std::make_shared<const RangeProof>(Fill(RangeProof::SIZE, seed + 3));
    // The message takes seed + 4 as its own seed: by default its key is filled with 0x34, and its
    // next field is 0x35, the same byte that fills the signature.
    return Output(Commitment(Fill(33, seed)), PublicKey(Fill(33, seed + 1)), PublicKey(Fill(33, seed + 2)),
                  MakeMessage(msg_features, seed + 4), proof, Signature(Fill(64, seed + 5)));
}

inline Kernel MakeKernel(std::optional<CAmount> fee = 1000, uint8_t seed = 0x40)
{
    // Tests whether a fee is present, not its amount: a fee of 0 still gives 0x01, and nullopt
    // gives 0x00.
    const uint8_t features = fee ? 0x01 : 0x00;
    return Kernel(features, fee, std::nullopt, {}, std::nullopt, std::nullopt, {},
                  Commitment(Fill(33, seed)), Signature(Fill(64, seed + 1)));
}

inline mw::Transaction::CPtr MakeTx(std::vector<Input> inputs, std::vector<Output> outputs, std::vector<Kernel> kernels,
                                    uint8_t offset_seed = 0x50)
{
    return std::make_shared<const mw::Transaction>(BlindingFactor(Fill(32, offset_seed)), BlindingFactor(Fill(32, offset_seed + 1)),
                                                   TxBody(std::move(inputs), std::move(outputs), std::move(kernels)));
}

// One input, one output, one fee kernel.
inline mw::Transaction::CPtr MakeSimpleTx()
{
    return MakeTx({MakeInput()}, {MakeOutput()}, {MakeKernel()});
}

// The default kernel count matches the single kernel in MakeBlock; pass another count for a body
// with more.
inline mw::Header::CPtr MakeHeader(int32_t height = 5, uint64_t num_kernels = 1)
{
    return std::make_shared<const mw::Header>(height, mw::Hash(Fill(32, 0x61)), mw::Hash(Fill(32, 0x62)), mw::Hash(Fill(32, 0x63)),
                                              BlindingFactor(Fill(32, 0x64)), BlindingFactor(Fill(32, 0x65)), 300, num_kernels);
}

inline mw::Block::CPtr MakeBlock()
{
    return std::make_shared<const mw::Block>(MakeHeader(), TxBody({MakeInput()}, {MakeOutput()}, {MakeKernel()}));
}

} // namespace mwtest

#endif // VORN_TEST_UTIL_MWEB_FIXTURES_H
