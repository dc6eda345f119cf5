#pragma once
// Fluxes through the faces between rows, for a walk up the rows: the fluxes
// between rows m and m + 1 go to rows[m & 1], so the fluxes above one row
// serve as those below the next and each is formed once.
#include "nebrix/core/grid.hpp"

namespace nebrix {

struct RowPairFluxes {
    double* rows[2];
    Index upTo = -1;  // the fluxes above this row are the newest

    // Readies the fluxes below and above row j (j >= 1); form(m, out) writes
    // those between rows m and m + 1 to out.
    template <class Form>
    void around(Index j, Form&& form) {
        if (upTo != j - 1) form(j - 1, rows[(j - 1) & 1]);
        form(j, rows[j & 1]);
        upTo = j;
    }
    const double* upper(Index j) const { return rows[j & 1]; }
    const double* lower(Index j) const { return rows[(j - 1) & 1]; }
};

}  // namespace nebrix
