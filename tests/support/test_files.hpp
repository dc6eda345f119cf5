#pragma once
// Helpers for tests that touch files: a scratch folder, files, and pictures
// made with stb_image_write.
#include <fcntl.h>
#include <unistd.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace nebrix::test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "nebrix-cli-test.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PNG of width x height pixels with `components` channels (1 grey, 2 grey
// and alpha, 3 RGB, 4 RGBA), made by the library the renderer writes with.
inline void writeTestPng(const std::string& path, int width, int height, int components,
                         const std::vector<std::uint8_t>& pixels) {
    stbi_write_png(path.c_str(), width, height, components, pixels.data(), width * components);
}

// The bytes of a PNG file, as writeTestPng would write them.
inline std::string pngBytes(int width, int height, int components, const std::vector<std::uint8_t>& pixels) {
    std::string out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        },
        &out, width, height, components, pixels.data(), width * components);
    return out;
}

// The bytes of a grey JPEG file of the best quality.
inline std::string jpegBytes(int width, int height, const std::vector<std::uint8_t>& grey) {
    std::string out;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        },
        &out, width, height, 1, grey.data(), 100);
    return out;
}

struct Decoded {
    int width = 0, height = 0, components = 0;
    std::vector<std::uint8_t> pixels;
};

inline Decoded readPng(const std::string& path) {
    Decoded d;
    unsigned char* p = stbi_load(path.c_str(), &d.width, &d.height, &d.components, 0);
    if (p != nullptr) {
        d.pixels.assign(p, p + std::size_t(d.width) * d.height * d.components);
        stbi_image_free(p);
    }
    return d;
}

inline int countLines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// Names in a folder, sorted.
inline std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace nebrix::test
