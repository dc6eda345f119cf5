/*
 * Converts one picture into a raw byte file of a chosen grid and returns an exit status. The
 * request and the output path are checked first, then the picture is decoded into memory, and the
 * output is written only once that has succeeded. Each failure, a failed write included, goes
 * through fail, which prints the reason and yields kExitBadInput.
 */
#include "nebrix/cli/import_command.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "nebrix/io/atomic_file.hpp"
#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/core/printable.hpp"
#include "nebrix/io/picture_import.hpp"
#include "nebrix/core/limits.hpp"

namespace nebrix::cli {

int runImport(const ImportRequest& request, std::ostream& out, std::ostream& err) {
    auto fail = [&](const std::string& message) {
        err << "nebrix-render import: " << printable(message) << '\n';
        return kExitBadInput;
    };
    // N is tested only without a grid, because it is otherwise unused: N = 64 becomes a 64 x 64
    // grid, while a given 480 x 270 grid is taken as it is.
    if (!request.grid && (request.N < 1 || request.N > kMaxN))
        return fail("N must be 1 to " + std::to_string(kMaxN) + " (got " + std::to_string(request.N) + ").");
    const GridSize grid = request.grid ? *request.grid : GridSize::square(request.N);
    // As a run lays the picture: contain on a W x H grid, stretch on N x N.
    const PictureFit fit = request.fit.empty() ? (request.grid ? PictureFit::Contain : PictureFit::Stretch)
                                               : parsePictureFit(request.fit).value_or(PictureFit::Stretch);
    std::error_code ec;
    // An output that does not exist yet gives false or an error here, and both mean that it is not
    // the picture.
    if (std::filesystem::equivalent(request.inputPath, request.outputPath, ec) && !ec)
        return fail("the output " + request.outputPath + " is the picture itself; choose another name.");
    if (std::filesystem::is_directory(request.outputPath, ec))
        return fail("the output " + request.outputPath + " is a folder, not a file.");
    if (auto why = checkWritable(request.outputPath)) return fail(*why + ".");

    std::vector<std::uint8_t> bytes;
    std::string description;
    if (auto why = importPicture(request.inputPath, grid, fit, bytes, description)) return fail(*why);
    const std::string name = std::filesystem::path(request.outputPath).filename().string();
    // The predicate accepts only this output's own name, so leftovers of other files in the folder
    // do not match.
    removeStaleTemporaries(folderOf(request.outputPath), [&](const std::string& n) { return n == name; });
    // The view borrows the bytes and carries their length, so zero bytes in the picture do not cut
    // the data short. The vector must live until the write is done.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto why = writeFileAtomically(request.outputPath, text)) return fail(*why + ".");
    out << "wrote " << request.outputPath << ": " << bytes.size() << " bytes (" << grid.width << " x "
        << grid.height << ") from " << request.inputPath << " (" << description << ")\n";
    return kExitDone;
}

}  // namespace nebrix::cli
