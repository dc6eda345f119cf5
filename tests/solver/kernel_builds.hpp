#pragma once
// The row kernels come in one build per vector width (row_kernels.hpp); tests
// check each build this processor can run, not only the one the solver picks.
#include <cctype>
#include <string>

#include "row_kernels.hpp"

namespace nebrix::test {

// Makes the solver use one build until the end of the scope, then the widest again.
class UseKernelBuild {
public:
    explicit UseKernelBuild(int build) { useRowKernelBuild(build); }
    ~UseKernelBuild() { useRowKernelBuild(rowKernelBuilds() - 1); }
    UseKernelBuild(const UseKernelBuild&) = delete;
    UseKernelBuild& operator=(const UseKernelBuild&) = delete;
};

// A build's name as a test name may hold it ("AVX-512" becomes "AVX_512").
inline std::string kernelBuildName(int build) {
    std::string name = rowKernelBuild(build).name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

}  // namespace nebrix::test
