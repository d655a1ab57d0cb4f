// Totals and lists over the kernels of a body, walked in kernel order.
#ifndef VORN_MW_MODELS_TX_KERNELLIST_H
#define VORN_MW_MODELS_TX_KERNELLIST_H

#include <amount.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/PegOutCoin.h>

#include <cstdint>
#include <vector>

/** Sum of the peg-in amounts of the kernels that have one (unchecked). */
CAmount SumKernelPegIns(const std::vector<Kernel>& kernels);
/** Sum of the fees of the kernels that have one (unchecked). */
CAmount SumKernelFees(const std::vector<Kernel>& kernels);
/** Sum of pegin - fee - pegouts over the kernels (unchecked). */
CAmount KernelSupplyChange(const std::vector<Kernel>& kernels);
/** Largest kernel lock height; 0 when none is set or all are negative. */
int32_t MaxKernelLockHeight(const std::vector<Kernel>& kernels);
/** One entry per kernel with a peg-in. */
std::vector<PegInCoin> CollectKernelPegIns(const std::vector<Kernel>& kernels);
/** Every peg-out of every kernel. */
std::vector<PegOutCoin> CollectKernelPegOuts(const std::vector<Kernel>& kernels);

#endif // VORN_MW_MODELS_TX_KERNELLIST_H
