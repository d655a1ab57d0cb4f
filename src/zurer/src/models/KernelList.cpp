/*
 * Reduces a list of kernels to totals, a highest lock height and flat lists of peg-in and peg-out
 * coins. The functions keep no state, and a field that a kernel lacks adds nothing to the result.
 */
#include <mw/models/tx/KernelList.h>

#include <algorithm>

// The sums wrap rather than overflow (no UB); consensus checks range-check
// the amounts they read.
namespace {
CAmount WrappingAdd(CAmount a, CAmount b) { return static_cast<CAmount>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
CAmount WrappingSub(CAmount a, CAmount b) { return static_cast<CAmount>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }

// Peg-ins bring value in, while fees and peg-outs take it out: a peg-in of 100 with a fee of 3 and
// one peg-out of 20 gives 77.
CAmount SupplyChangeOf(const Kernel& kernel)
{
    CAmount change = kernel.GetPegIn().value_or(0);
    change = WrappingSub(change, kernel.GetFee().value_or(0));
    for (const PegOutCoin& pegout : kernel.GetPegOuts()) change = WrappingSub(change, pegout.GetAmount());
    return change;
}
} // namespace

CAmount SumKernelPegIns(const std::vector<Kernel>& kernels)
{
    CAmount total = 0;
    for (const Kernel& kernel : kernels) {
        if (kernel.GetPegIn()) total = WrappingAdd(total, *kernel.GetPegIn());
    }
    return total;
}

CAmount SumKernelFees(const std::vector<Kernel>& kernels)
{
    CAmount total = 0;
    for (const Kernel& kernel : kernels) {
        if (kernel.GetFee()) total = WrappingAdd(total, *kernel.GetFee());
    }
    return total;
}

CAmount KernelSupplyChange(const std::vector<Kernel>& kernels)
{
    CAmount total = 0;
    for (const Kernel& kernel : kernels) {
        // Wraps along the way cancel out, so the total is exact whenever the true sum fits in a
        // CAmount.
        total = WrappingAdd(total, SupplyChangeOf(kernel));
    }
    return total;
}

int32_t MaxKernelLockHeight(const std::vector<Kernel>& kernels)
{
    // Starting at 0 makes 0 the answer for kernels without a lock, and also hides negative
    // heights.
    int32_t max_height = 0;
    for (const Kernel& kernel : kernels) {
        if (kernel.GetLockHeight()) max_height = std::max(max_height, *kernel.GetLockHeight());
    }
    return max_height;
}

std::vector<PegInCoin> CollectKernelPegIns(const std::vector<Kernel>& kernels)
{
    std::vector<PegInCoin> pegins;
    for (const Kernel& kernel : kernels) {
        // The kernel ID ties each coin to the kernel that made it.
        if (kernel.GetPegIn()) pegins.emplace_back(*kernel.GetPegIn(), kernel.GetKernelID());
    }
    return pegins;
}

std::vector<PegOutCoin> CollectKernelPegOuts(const std::vector<Kernel>& kernels)
{
    std::vector<PegOutCoin> pegouts;
    for (const Kernel& kernel : kernels) {
        pegouts.insert(pegouts.end(), kernel.GetPegOuts().begin(), kernel.GetPegOuts().end());
    }
    return pegouts;
}
