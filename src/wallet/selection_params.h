// The parameters of one coin selection and the eligibility rule of one
// selection round.
#ifndef VORN_WALLET_SELECTION_PARAMS_H
#define VORN_WALLET_SELECTION_PARAMS_H

#include <amount.h>
#include <policy/feerate.h>

#include <cstddef>
#include <cstdint>

namespace wallet {

/** The most coins of one destination that form one group. */
static constexpr size_t OUTPUT_GROUP_MAX_ENTRIES = 10;

/** Which coins a selection may use. */
enum class InputKind : uint32_t {
    ANY = 0,
    MWEB_ONLY = 1,
    CANONICAL_ONLY = 2,
};

/** What the transaction being built asks of one selection. */
struct SelectionParams {
    //! Branch-and-bound instead of the knapsack search.
    bool try_bnb{true};
    //! Size of a canonical change output (0 when the change goes to MWEB).
    size_t change_output_bytes{0};
    //! MWEB weight of a change output (18 for MWEB change).
    uint64_t change_output_mweb_weight{0};
    //! Size of an input that would later spend the change.
    size_t change_input_bytes{0};
    CFeeRate fee_rate;
    CFeeRate long_term_fee_rate;
    //! Values change that is not worth keeping.
    CFeeRate discard_fee_rate;
    //! Size and MWEB weight of the transaction without its inputs.
    size_t base_bytes{0};
    uint64_t base_mweb_weight{0};
    //! The fee is taken out of recipient amounts.
    bool fee_from_outputs{false};
    InputKind input_kind{InputKind::ANY};
};

/** The confirmation and mempool-chain limits a group must meet in one round. */
struct EligibilityFilter {
    int min_depth_from_me;
    int min_depth_from_others;
    uint64_t max_ancestors;
    uint64_t max_descendants;
};

} // namespace wallet

#endif // VORN_WALLET_SELECTION_PARAMS_H
