/*
 * Tests build their inputs in a TempDir, start the renderer as a child process through runRender,
 * then compare the exit status, the captured streams and the files left behind. runRender uses the
 * same helpers: the child's output goes to files in a TempDir of its own, which readFile loads
 * once the child has ended. The file helpers report no errors, so a failed write or read shows up
 * only when a test checks the contents. The build must define NEBRIX_RENDER_PATH as the path of
 * the executable.
 */
#pragma once
// Helpers for the renderer's tests: a scratch folder, files, pictures made
// with stb_image_write, and runs of the nebrix-render executable.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace nebrix::cli::test {

namespace fs = std::filesystem;

// The folder lives as long as this object, so it must outlive the use of the paths made from it.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X's in place, hence a mutable string rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "nebrix-cli-test.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code form of remove_all reports failure without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// A missing file gives an empty string, the same as an empty file.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PNG of width x height pixels with `components` channels (1 grey, 2 grey
// and alpha, 3 RGB, 4 RGBA), made by the library the renderer writes with.
inline void writeTestPng(const std::string& path, int width, int height, int components,
                         const std::vector<std::uint8_t>& pixels) {
    // The last argument is the row stride in bytes: rows are packed, so pixels must hold width *
    // height * components bytes.
    stbi_write_png(path.c_str(), width, height, components, pixels.data(), width * components);
}

struct Decoded {
    int width = 0, height = 0, components = 0;
    std::vector<std::uint8_t> pixels;
};

inline Decoded readPng(const std::string& path) {
    Decoded d;
    // The final 0 keeps the file's own channel count. If decoding fails, pixels stays empty.
    unsigned char* p = stbi_load(path.c_str(), &d.width, &d.height, &d.components, 0);
    if (p != nullptr) {
        d.pixels.assign(p, p + std::size_t(d.width) * d.height * d.components);
        stbi_image_free(p);
    }
    return d;
}

struct RunResult {
    // An exit code as it is, 1000 plus the signal number for a killed child (1006 for SIGABRT,
    // signal 6), or -1 if it never started.
    int status = -1;
    std::string out, err;
};

struct RunOptions {
    std::string cwd;                            // empty: the test's own
    std::map<std::string, std::string> env;     // added to or replacing the test's environment
};

// Runs nebrix-render with an argument vector; stdin is /dev/null.
inline RunResult runRender(const std::vector<std::string>& args, const RunOptions& options = {}) {
    TempDir capture;
    const std::string outPath = capture / "out", errPath = capture / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so the capture files are opened before the
    // child changes folder.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    std::vector<std::string> argStorage = {NEBRIX_RENDER_PATH};
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into argStorage, which must be complete by now: growing it later could move the
    // strings.
    for (auto& a : argStorage) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> env;
    // Going through a map lets an option replace an inherited variable instead of adding a second
    // entry. The split is at the first '=', so "A=b=c" keeps the value "b=c".
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> envStorage;
    for (const auto& [k, v] : env) envStorage.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    RunResult result;
    if (posix_spawn(&pid, NEBRIX_RENDER_PATH, &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        // The capture files are read only after this wait, when the child can write no more.
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// Counts newline characters, so "a\nb" is one line.
inline int countLines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// Names in a folder, sorted.
inline std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // Hidden names are listed too, which is how tests notice a leftover temporary. A folder that
    // cannot be opened gives an empty list.
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace nebrix::cli::test
