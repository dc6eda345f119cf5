// The row kernels for SSE2 processors (see row_kernels_impl.hpp).
#define NEBRIX_LANES 2
#define NEBRIX_KERNELS rowKernels_sse2
#define NEBRIX_KERNELS_LABEL "SSE2"
#include "row_kernels_impl.hpp"
