// The row kernels for AVX2 processors (see row_kernels_impl.hpp).
#define NEBRIX_LANES 4
#define NEBRIX_KERNELS rowKernels_avx2
#define NEBRIX_KERNELS_LABEL "AVX2"
#include "row_kernels_impl.hpp"
