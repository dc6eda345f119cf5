#pragma once
// SHA-256 of a file, so a scene can name the very pictures it was made with.
#include <optional>
#include <string>
#include <string_view>

namespace nebrix {

// The file's SHA-256 as 64 lower-case hex digits into hex. Returns why the
// file could not be read, or nothing.
std::optional<std::string> sha256OfFile(const std::string& path, std::string& hex);

// The SHA-256 of bytes, as 64 lower-case hex digits.
std::string sha256OfBytes(std::string_view bytes);

}  // namespace nebrix
