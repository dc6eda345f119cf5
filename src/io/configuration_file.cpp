#include "nebrix/io/configuration_file.hpp"

#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>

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
    // Words are read by hand, so that the line of the item that fails is
    // known. A number is the longest number at the start of its word, as a
    // formatted read takes it; the rest of the word ("12.5" gives N = 12)
    // is where the next item starts.
    std::string rest;
    auto nextWord = [&](std::string& word) {
        if (!rest.empty()) {
            word.swap(rest);
            rest.clear();
            return true;
        }
        word.clear();
        std::istream::int_type ch;
        while ((ch = in.peek()) != std::istream::traits_type::eof() && std::isspace(static_cast<char>(ch), std::locale::classic())) {
            if (ch == '\n') ++items.line;
            in.get();
        }
        while ((ch = in.peek()) != std::istream::traits_type::eof() && !std::isspace(static_cast<char>(ch), std::locale::classic()))
            word.push_back(static_cast<char>(in.get()));
        if (word.empty()) {
            in.setstate(std::ios::failbit);
            return false;
        }
        items.lastLine = items.line;
        return true;
    };
    // Each number goes through a temporary: a stream stores a clamped value
    // on overflow, which must not reach the member.
    auto readNumber = [&](auto& member) {
        std::string word;
        if (!nextWord(word)) return false;
        std::istringstream number(word);
        number.imbue(std::locale::classic());
        std::remove_reference_t<decltype(member)> value{};
        if (!(number >> value)) {
            items.word = word;
            return false;
        }
        // At the word's end a stream reports no position; the whole word was the number.
        rest = number.eof() ? std::string() : word.substr(static_cast<std::size_t>(number.tellg()));
        // "0,8" is a number written with a decimal comma: this item is the
        // one that failed, not the next one that would start at ",8".
        if (rest.size() > 1 && rest[0] == ',' && std::isdigit(rest[1], std::locale::classic())) {
            items.word = word;
            rest.clear();
            return false;
        }
        member = value;
        ++items.count;
        return true;
    };
    auto readWord = [&](std::string& word) {
        if (!nextWord(word)) return false;
        ++items.count;
        return true;
    };
    std::string first, second;
    if (readNumber(c.N) && readNumber(c.vf) && readNumber(c.vd) && readNumber(c.vg) && readNumber(c.sigma) &&
        readNumber(c.dt) && readWord(first))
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
