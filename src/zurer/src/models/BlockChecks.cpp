/*
 * Checks a block's body against its header: the kernel count, the body's own rules, the stealth
 * sums, and last the kernel root rebuilt in memory.
 */
#include <mw/models/block/BlockChecks.h>

#include <mw/exceptions/ValidationException.h>
#include <mw/mmr/MMR.h>
#include <mw/models/tx/TransactionChecks.h>

void CheckBlockKernelMmr(const mw::Block& block)
{
    const mw::Header& header = *block.GetHeader();
    const TxBody& body = block.GetTxBody();
    if (header.GetNumKernels() != body.GetKernels().size()) {
        throw ValidationException(ConsensusErrorType::MMR_MISMATCH, "Validate");
    }

    CheckMwebBody(body);
    CheckStealthSums(header.GetStealthOffset(), body);

    mmr::MemMMR kernel_mmr;
    // Leaf position affects the root, so the kernels go in exactly in body order.
    for (const Kernel& kernel : body.GetKernels()) kernel_mmr.Add(kernel);
    if (mmr::MmrRoot(kernel_mmr) != header.GetKernelRoot()) {
        throw ValidationException(ConsensusErrorType::MMR_MISMATCH, "Validate");
    }
}
