// The row kernels for AVX-512 processors (see row_kernels_impl.hpp).
#define NEBRIX_LANES 8
#define NEBRIX_KERNELS rowKernels_avx512
#define NEBRIX_KERNELS_LABEL "AVX-512"
#include "row_kernels_impl.hpp"
