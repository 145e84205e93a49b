// Small operations on module patterns whose cells may be any value: quarter
// turns and a clamp. Generic over the cell type, so the host's own values
// pass through unconverted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvanta::ptngen {

template <class T>
using Rows = std::vector<std::vector<T>>;

// One counter-clockwise quarter turn: the columns of `p`, as many as its
// shortest row has cells, become rows, the last column first; so for an
// R x C pattern the result Q has Q[i][j] = P[j][C-1-i].
template <class T>
Rows<T> quarterTurn(const Rows<T>& p) {
    std::size_t cols = 0;
    if (!p.empty()) {
        cols = p.front().size();
        for (const auto& row : p) cols = std::min(cols, row.size());
    }
    Rows<T> q(cols);
    for (std::size_t i = 0; i < cols; ++i) {
        q[i].reserve(p.size());
        for (const auto& row : p) q[i].push_back(row[cols - 1 - i]);
    }
    return q;
}

// `turns` quarter turns of `p`; none hands `p` back. After the first turn
// (which trims ragged rows) the content repeats every 4 turns, so a caller
// may pass 1 + (turns - 1) % 4 for a count too large to run.
template <class T>
Rows<T> quarterTurns(Rows<T> p, std::int64_t turns) {
    for (std::int64_t i = 0; i < turns; ++i) p = quarterTurn(p);
    return p;
}

// n limited to [minn, maxn]: n when below maxn, else maxn; then minn when it
// is greater than that. `less(a, b)` asks a < b and `greater(a, b)` a > b, in
// this order of operands, and the result is one of the three values.
template <class T, class Less, class Greater>
const T& clip(const T& n, const T& minn, const T& maxn, Less less, Greater greater) {
    const T& upper = less(n, maxn) ? n : maxn;
    return greater(minn, upper) ? minn : upper;
}

}  // namespace orvanta::ptngen
