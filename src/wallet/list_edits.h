// Applying a list's edits in place, each kept item moved once.
#ifndef VORN_WALLET_LIST_EDITS_H
#define VORN_WALLET_LIST_EDITS_H

#include <wallet/wallet.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace wallet {

/**
 * Applies edits (by position, in order, not overlapping) to items in place:
 * each item outside the edits is moved once, straight to its new place, and
 * each edit's new items are moved from fresh (count of them per edit, in
 * order). The old items in the edits' stretches are overwritten or dropped:
 * whatever is kept of them must be taken out first.
 */
template <typename T>
void ApplyListEdits(std::vector<T>& items, const std::vector<ListEdit>& edits, std::vector<T>& fresh)
{
    const size_t old_size = items.size();
    // shift[k]: how far the items after edit k move.
    std::vector<std::ptrdiff_t> shift(edits.size());
    std::ptrdiff_t total = 0;
    for (size_t k = 0; k < edits.size(); ++k) {
        total += std::ptrdiff_t(edits[k].count) - std::ptrdiff_t(edits[k].end - edits[k].begin);
        shift[k] = total;
    }
    const size_t new_size = size_t(std::ptrdiff_t(old_size) + total);
    // Room for the growth, overwritten below.
    if (new_size > old_size) items.insert(items.end(), new_size - old_size, fresh.front());
    const auto stretch_end = [&](size_t k) { return k + 1 < edits.size() ? edits[k + 1].begin : old_size; };
    // The stretches moving left go first, from the left; then those moving right, from the right: no item is
    // overwritten before it has moved.
    for (size_t k = 0; k < edits.size(); ++k) {
        if (shift[k] >= 0) continue;
        std::move(items.begin() + edits[k].end, items.begin() + stretch_end(k), items.begin() + (std::ptrdiff_t(edits[k].end) + shift[k]));
    }
    for (size_t k = edits.size(); k-- > 0;) {
        if (shift[k] <= 0) continue;
        std::move_backward(items.begin() + edits[k].end, items.begin() + stretch_end(k),
                           items.begin() + (std::ptrdiff_t(stretch_end(k)) + shift[k]));
    }
    size_t next = 0;
    for (size_t k = 0; k < edits.size(); ++k) {
        const std::ptrdiff_t before = k == 0 ? 0 : shift[k - 1];
        auto at = items.begin() + (std::ptrdiff_t(edits[k].begin) + before);
        for (size_t i = 0; i < edits[k].count; ++i) *at++ = std::move(fresh[next++]);
    }
    items.erase(items.begin() + std::ptrdiff_t(new_size), items.end());
}

} // namespace wallet

#endif // VORN_WALLET_LIST_EDITS_H
