// A client model over a node interface whose context holds no components, and
// the block tips the tip benchmarks raise through its handler.
#ifndef VORN_BENCH_QT_TIPFIXTURE_H
#define VORN_BENCH_QT_TIPFIXTURE_H

#include <interfaces/node.h>
#include <node/context.h>
#include <qt/clientmodel.h>
#include <uint256.h>

#include <cstdint>
#include <memory>

struct ModelFixture {
    NodeContext context;
    std::unique_ptr<interfaces::Node> node{interfaces::MakeNodeInterface(&context)};
    ClientModel model{*node, nullptr};
};

inline interfaces::BlockTip Tip(int i)
{
    uint256 hash;
    *hash.begin() = static_cast<uint8_t>(i);
    return interfaces::BlockTip{i, 1'700'000'000 + i, hash};
}

#endif // VORN_BENCH_QT_TIPFIXTURE_H
