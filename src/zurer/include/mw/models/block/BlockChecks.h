#ifndef VORN_MW_MODELS_BLOCK_BLOCKCHECKS_H
#define VORN_MW_MODELS_BLOCK_BLOCKCHECKS_H

#include <mw/models/block/Block.h>

// Checks a block's body against its own header: kernel count, body checks,
// stealth sums and kernel MMR root. Throws ValidationException MMR_MISMATCH
// ("Validate") on a count or root mismatch.
void CheckBlockKernelMmr(const mw::Block& block);

#endif // VORN_MW_MODELS_BLOCK_BLOCKCHECKS_H
