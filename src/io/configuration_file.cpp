#include "nebrix/io/configuration_file.hpp"

#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "nebrix/io/atomic_file.hpp"

namespace nebrix {

const char* sceneItemName(SceneItem item) {
    switch (item) {
        case SceneItem::N: return "N";
        case SceneItem::vf: return "vf";
        case SceneItem::vd: return "vd";
        case SceneItem::vg: return "vg";
        case SceneItem::sigma: return "sigma";
        case SceneItem::dt: return "dt";
        case SceneItem::sourcePath: return "source path";
        case SceneItem::targetPath: break;
    }
    return "target path";
}

std::string formatConfiguration(const Scene& c) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << c.N << '\n'
        << c.vf << '\n'
        << c.vd << '\n'
        << c.vg << '\n'
        << c.sigma << '\n'
        << c.dt << '\n'
        << c.sourcePath << '\n'
        << c.targetPath << '\n';
    return out.str();
}

ItemsRead readConfiguration(std::istream& in, Scene& c) {
    in.imbue(std::locale::classic());
    ItemsRead items;
    // Each number goes through a temporary: a stream stores a clamped value
    // on overflow, which must not reach the member.
    auto readInt = [&](std::int32_t& member) {
        std::int32_t value{};
        if (!(in >> value)) return false;
        member = value;
        ++items.count;
        return true;
    };
    auto readDouble = [&](double& member) {
        double value{};
        if (!(in >> value)) return false;
        member = value;
        ++items.count;
        return true;
    };
    auto readWord = [&](std::string& word) {
        if (!(in >> word)) return false;
        ++items.count;
        return true;
    };
    std::string first, second;
    if (readInt(c.N) && readDouble(c.vf) && readDouble(c.vd) && readDouble(c.vg) &&
        readDouble(c.sigma) && readDouble(c.dt) && readWord(first))
        readWord(second);
    c.sourcePath = first;
    c.targetPath = second;
    return items;
}

std::optional<std::string> loadConfiguration(const std::string& path, Scene& scene, ItemsRead* items) {
    // A folder "opens" as a stream but reads nothing; it is no file.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return "the scene file " + path + " is a folder.";
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return "cannot open the scene file '" + path + "'.";
    Scene read = scene;
    const ItemsRead got = readConfiguration(in, read);
    if (in.bad()) return "cannot read the scene file '" + path + "'.";
    scene = read;
    if (items) *items = got;
    return std::nullopt;
}

std::optional<std::string> saveConfiguration(const std::string& path, const Scene& scene) {
    return writeFileAtomically(path, formatConfiguration(scene));
}

}  // namespace nebrix
