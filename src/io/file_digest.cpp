/*
 * Computes SHA-256 digests through OpenSSL's EVP interface as lower-case hex. A file is streamed
 * in chunks, so memory use does not grow with its size, while bytes in memory are hashed in one
 * call. Failure is a returned message for files, an exception for bytes.
 */
#include "nebrix/io/file_digest.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <new>

namespace nebrix {

std::optional<std::string> sha256OfFile(const std::string& path, std::string& hex) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open " + path + " to hash it.";
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::string("cannot start a SHA-256 digest.");
    char chunk[1 << 16];
    // A short last read sets failbit yet still delivers bytes, so gcount() keeps the tail: 70000
    // bytes arrive as 65536, then 4464.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        if (EVP_DigestUpdate(context.get(), chunk, static_cast<std::size_t>(in.gcount())) != 1)
            return std::string("cannot compute a SHA-256 digest.");
        if (in.eof()) break;
    }
    if (in.bad()) return "cannot read " + path + " to hash it.";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::string("cannot finish a SHA-256 digest.");
    static const char* digits = "0123456789abcdef";
    // Cleared only after every failure return, so a failed call leaves the caller's hex unchanged.
    hex.clear();
    for (unsigned int k = 0; k < length; ++k) {
        hex += digits[digest[k] >> 4];
        hex += digits[digest[k] & 15];
    }
    return std::nullopt;
}

std::string sha256OfBytes(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest fails only when the library cannot allocate its context.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int k = 0; k < length; ++k) {
        // High nibble first: 0xA7 gives "a", then "7".
        hex += digits[digest[k] >> 4];
        hex += digits[digest[k] & 15];
    }
    return hex;
}

}  // namespace nebrix
