/*
 * Carries out what the dialog's buttons ask for, with the members standing between the boxes and
 * everything else. A handler reads the boxes into the members through UpdateData, works on the
 * members, and writes them back when it changed them. GO has two routes: the members alone with
 * two image files, or, while m_toml is set, the loaded scene with the boxes' changes laid over it.
 * Both check everything first, then switch the controls to running and start the display, and
 * switch back if the start throws.
 */
#include "nebrix/dialog/nebrix_dialog.hpp"

#include <sys/stat.h>

#include <exception>
#include <new>
#include <optional>

#include "nebrix/io/configuration_file.hpp"
#include "nebrix/dialog/number_text.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/path_names.hpp"
#include "nebrix/io/picture_format.hpp"
#include "nebrix/io/picture_import.hpp"
#include "nebrix/io/raw_image_file.hpp"
#include "nebrix/io/scene_toml.hpp"
#include "nebrix/core/limits.hpp"
#include "nebrix/scene/resolved_scene.hpp"
#include "nebrix/scene/scene_source.hpp"
#include "nebrix/scene/solver_modes.hpp"

namespace nebrix {

namespace {

constexpr const char* kApplicationName = "Nebrix";
constexpr const char* kErrorTitle = "Error";

// What a box shows of a number, read back: the six digits it keeps.
double asShown(double value) { return scanDouble(formatDouble(value)).value_or(value); }

// A pipe (or a socket) holds whoever opens it until something is written at
// the other end, and the dialog reads and writes on the toolkit's thread:
// the window would stop repainting and ignore its close box. Such a name is
// refused before it is opened. stat() itself never waits.
std::optional<std::string> refuseWaitingFile(const std::string& what, const std::string& path) {
    // stat follows links, so a link to a pipe is refused as well.
    struct stat info {};
    // An empty or missing name passes: a configuration about to be saved need not exist yet, and
    // opening a missing file is the caller's to handle.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    if (!S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) return std::nullopt;
    return "The " + what + " " + path + " is a pipe, not a file: the program reads and writes files only.";
}

}  // namespace

// Only binds the references, so both objects must outlive this one. No control is touched before
// OnInitDialog.
CNebrixDlg::CNebrixDlg(DialogWindow& window, SimulationControl& display)
    : window_(window), display_(display) {}

// Reading is not all or nothing. The paths are taken first, then the numbers in table order, so
// with a bad vd box the paths and vf are new while vd, vg, sigma, dt and N keep their former
// values.
bool CNebrixDlg::UpdateData(bool saveAndValidate) {
    if (!saveAndValidate) {
        window_.setControlText(IDC_SOURCE, m_sourcePath);
        window_.setControlText(IDC_TARGET, m_targetPath);
        window_.setControlText(IDC_VF, formatDouble(m_vf));
        window_.setControlText(IDC_VD, formatDouble(m_vd));
        window_.setControlText(IDC_VG, formatDouble(m_vg));
        window_.setControlText(IDC_SIGMA, formatDouble(m_sigma));
        window_.setControlText(IDC_DT, formatDouble(m_dt));
        window_.setControlText(IDC_N, formatInt(m_N));
        return true;
    }

    m_sourcePath = window_.controlText(IDC_SOURCE);
    m_targetPath = window_.controlText(IDC_TARGET);
    // The message is modal, so the focus is set after it closes and stays in the rejected box.
    auto reject = [&](ControlId id, const char* text) {
        window_.messageBox(text, kApplicationName, MessageIcon::Warning);
        window_.focusAndSelectAll(id);
        return false;
    };
    // The order here decides which box is reported when several hold no number. The references
    // write straight into the members.
    const struct {
        ControlId id;
        double& member;
    } doubles[] = {{IDC_VF, m_vf}, {IDC_VD, m_vd}, {IDC_VG, m_vg}, {IDC_SIGMA, m_sigma},
                   {IDC_DT, m_dt}};
    for (const auto& box : doubles) {
        const auto value = scanDouble(window_.controlText(box.id));
        if (!value) return reject(box.id, "Please enter a number.");
        box.member = *value;
    }
    // "12.5" gives 12, as reading stops at the point; "3000000000" is rejected because it does not
    // fit 32 bits.
    const auto n = scanInt(window_.controlText(IDC_N));
    if (!n) return reject(IDC_N, "Please enter an integer.");
    m_N = *n;
    return true;
}

void CNebrixDlg::OnInitDialog() {
    UpdateData(false);
    switchControls(false);
}

void CNebrixDlg::showError(const std::string& text) {
    window_.messageBox(text, kErrorTitle, MessageIcon::Error);
}

// The one place that changes m_running, so the flag and the controls agree. STOP is enabled
// exactly when the other buttons and the boxes are not.
void CNebrixDlg::switchControls(bool running) {
    for (ControlId id : {IDC_LOAD_CONFIG, IDC_SAVE_CONFIG, IDC_BROWSE_SOURCE, IDC_BROWSE_TARGET,
                         IDC_GO})
        window_.enableControl(id, !running);
    window_.enableControl(IDC_STOP, running);
    for (ControlId id : {IDC_SOURCE, IDC_TARGET, IDC_VF, IDC_VD, IDC_VG, IDC_SIGMA, IDC_DT, IDC_N})
        window_.enableControl(id, !running);
    m_running = running;
}

void CNebrixDlg::OnGo() {
    UpdateData(true);
    // Zero passes here; further limits on N and sigma are left to checkSolverSize.
    if (m_vf < 0.0 || m_vd < 0.0 || m_vg < 0.0 || m_sigma < 0.0 || m_dt < 0.0 || m_N < 0) {
        showError("All parameters must be nonnegative.");
        return;
    }
    // Set by loading a TOML scene and cleared by loading a .cfg file, so the last successful load
    // picks the route.
    if (m_toml) {
        goWithScene();
        return;
    }
    // Both names are tested before either is opened, since the opening itself could wait.
    for (const auto& [what, path] : {std::pair{"source image", &m_sourcePath}, std::pair{"target image", &m_targetPath}})
        if (auto why = refuseWaitingFile(what, *path)) {
            showError(*why);
            return;
        }
    auto sourceFile = openRawImage(m_sourcePath);
    if (!sourceFile) {
        showError("Cannot open source image.");
        return;
    }
    auto targetFile = openRawImage(m_targetPath);
    if (!targetFile) {
        sourceFile->close();
        showError("Cannot open target image.");
        return;
    }
    RawImage source;
    RawImage target;
    readRawImage(*sourceFile, source);
    readRawImage(*targetFile, target);

    // Refused here, while the dialog is still idle, rather than by a solver
    // that cannot be built or would read past an image.
    std::optional<std::string> problem = checkSolverSize(m_N, m_sigma);
    // Each step runs only while no problem is known, so the first one found is shown. readPicture
    // may replace the raw bytes with a decoded picture, so it has to come before the length
    // checks, which would otherwise measure the encoded file.
    if (!problem) problem = readPicture("source", m_sourcePath, source);
    if (!problem) problem = readPicture("target", m_targetPath, target);
    if (!problem) problem = checkImageLength("source", source, m_N);
    if (!problem) problem = checkImageLength("target", target, m_N);
    if (problem) {
        showError(*problem);
        return;
    }

    switchControls(true);
    std::string failure;
    try {
        display_.startSimulation(m_N, m_vf, m_vd, m_vg, m_sigma, m_dt, source, target);
        return;
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it must be caught first to get the message
        // that names N.
        failure = "Not enough memory for a simulation with N = " + formatInt(m_N) + ".";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    switchControls(false);
    showError(failure);
}

// Gets the image already read as raw levels and returns a message, or nothing when the image can
// be used. Uses m_N, so the boxes must have been read before.
std::optional<std::string> CNebrixDlg::readPicture(const char* role, const std::string& path, RawImage& image) {
    std::string head;
    // Turns up to 4096 leading levels back into bytes, so the format is told from the content and
    // not from the file name.
    for (std::size_t k = 0; k < image.size() && k < 4096; ++k) head += static_cast<char>(static_cast<unsigned char>(image[k]));
    if (recogniseFormat(head) == PictureFormat::Raw) {
        // Raw levels as the dialog always read them, unless they open like
        // a picture of a format that is not read.
        if (const char* other = unreadPictureFormat(head))
            return std::string("The ") + role + " image " + path + " is a " + other +
                   " picture, which is not read (pictures are read as " + kReadPictureFormats + ").";
        return std::nullopt;
    }
    // The file is loaded again by its path into a separate image, so a failure leaves the caller's
    // image as it was.
    RawImage picture;
    std::string description;
    if (auto why = loadSolverImage(role, path, m_N, picture, description)) return why;
    image = std::move(picture);
    return std::nullopt;
}

// Needs m_toml to be set. Works on a fresh copy each time, so typing a shown value back into its
// box brings its keyframes back: with vf shown as 2, typing 3 drops the keys, and typing 2 again
// restores them.
Scene CNebrixDlg::tomlScene() const {
    Scene s = *m_toml;
    // Exact comparison works because m_tomlShown holds numbers as read back from their box text.
    auto take = [](double box, double shown, double& value, Keyframes& keys) {
        if (box == shown) return;
        value = box;
        keys.clear();
    };
    take(m_vf, m_tomlShown.vf, s.vf, s.vfKeys);
    take(m_vd, m_tomlShown.vd, s.vd, s.vdKeys);
    take(m_vg, m_tomlShown.vg, s.vg, s.vgKeys);
    take(m_dt, m_tomlShown.dt, s.dt, s.dtKeys);
    if (m_sigma != m_tomlShown.sigma) s.sigma = m_sigma;
    s.N = m_N;
    // The digest belongs to the picture the scene named, so it goes when the path changes.
    if (m_sourcePath != m_tomlShown.sourcePath) {
        s.sourcePath = m_sourcePath;
        s.sourceSha256.clear();
    }
    if (m_targetPath != m_tomlShown.targetPath) {
        s.targetPath = m_targetPath;
        s.targetSha256.clear();
        s.laterTargets.clear();
    }
    return s;
}

// Names are tested for pipes before the digests and pictures are dealt with, later targets
// included.
void CNebrixDlg::goWithScene() {
    const Scene s = tomlScene();
    ScenePictures pictures;
    std::optional<std::string> problem = checkSolverSize(s.N, s.sigma);
    if (!problem) problem = checkModes(modesOf(s), s);
    if (!problem) problem = refuseWaitingFile("source image", s.sourcePath);
    if (!problem) problem = refuseWaitingFile("target image", s.targetPath);
    for (const TimedTarget& t : s.laterTargets)
        if (!problem) problem = refuseWaitingFile("target image", t.picturePath);
    if (!problem) problem = checkPictureDigests(s);
    if (!problem) problem = loadScenePictures(s, true, pictures);
    if (problem) {
        showError(*problem);
        return;
    }
    // What the scene leaves out becomes one thread and firstOrder false.
    RunSettings settings;
    settings.threads = s.threads.value_or(1);
    settings.firstOrder = s.firstOrder.value_or(false);
    settings.options = solverOptions(modesOf(s));
    switchControls(true);
    std::string failure;
    try {
        display_.startScene(s, std::move(pictures), settings);
        return;
    } catch (const std::bad_alloc&) {
        failure = "Not enough memory for a simulation with N = " + formatInt(s.N) + ".";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    switchControls(false);
    showError(failure);
}

void CNebrixDlg::OnStop() {
    display_.stopSimulation();
    switchControls(false);
}

// The boxes are read after the choice, so typed edits survive being rewritten. The path is set
// after that read, which would otherwise replace it with the box's old text.
void CNebrixDlg::browse(std::string& path) {
    const auto chosen = window_.chooseFileToOpen(rawImageChooser());
    if (!chosen) return;
    UpdateData(true);
    path = *chosen;
    UpdateData(false);
}

void CNebrixDlg::OnBrowseSource() { browse(m_sourcePath); }

void CNebrixDlg::OnBrowseTarget() { browse(m_targetPath); }

// Fills only what the boxes show; everything else keeps Scene's defaults.
Scene CNebrixDlg::scene() const {
    Scene s;
    s.N = m_N;
    s.vf = m_vf;
    s.vd = m_vd;
    s.vg = m_vg;
    s.sigma = m_sigma;
    s.dt = m_dt;
    s.sourcePath = m_sourcePath;
    s.targetPath = m_targetPath;
    return s;
}

// Changes the members only; UpdateData(false) must follow for the boxes to show them.
void CNebrixDlg::takeScene(const Scene& scene) {
    m_N = scene.N;
    m_vf = scene.vf;
    m_vd = scene.vd;
    m_vg = scene.vg;
    m_sigma = scene.sigma;
    m_dt = scene.dt;
    m_sourcePath = scene.sourcePath;
    m_targetPath = scene.targetPath;
}

void CNebrixDlg::OnSaveConfiguration() {
    UpdateData(true);
    const auto chosen = window_.chooseFileToSave(saveConfigurationChooser());
    if (!chosen) return;
    if (auto why = refuseWaitingFile("configuration", *chosen)) {
        showError(*why);
        return;
    }
    if (isTomlScene(*chosen)) {
        // Everything the loaded scene holds, with the boxes over it; its
        // paths taken from the new file's folder.
        Scene s = m_toml ? tomlScene() : scene();
        const std::string folder = folderOf(*chosen);
        // Works on the local copy, so the boxes and the loaded scene keep their own paths. Empty
        // paths stay empty.
        auto place = [&](std::string& path) {
            if (!path.empty()) path = pathFrom(folder, path);
        };
        place(s.sourcePath);
        place(s.targetPath);
        for (TimedTarget& t : s.laterTargets) place(t.picturePath);
        SceneOutputs& o = s.outputs;
        for (std::optional<std::string>* p : {&o.framesFolder, &o.videoPath, &o.metricsPath, &o.plotPath, &o.sheetPath,
                                              &o.dumpPath, &o.savedScenePath})
            if (*p) place(**p);
        if (saveSceneToml(*chosen, s)) showError("Cannot save configuration.");
        return;
    }
    // A failed save keeps the old file whole; the user must know it was not
    // replaced.
    if (saveConfiguration(*chosen, scene())) showError("Cannot save configuration.");
}

void CNebrixDlg::OnLoadConfiguration() {
    const auto chosen = window_.chooseFileToOpen(loadConfigurationChooser());
    if (!chosen) return;
    if (auto why = refuseWaitingFile("configuration", *chosen)) {
        showError(*why);
        return;
    }
    if (isTomlScene(*chosen)) {
        Scene toml;
        // Read into a local scene, so a refused file leaves the boxes and the scene loaded before
        // untouched.
        if (auto why = resolveScene(*chosen, {}, toml)) {
            // rfind with position 0 tests whether the message begins with "no ".
            showError(why->rfind("no ", 0) == 0 ? "The scene " + *chosen + " names no source or no target picture."
                                                : *why);
            return;
        }
        if (auto why = checkModes(modesOf(toml), toml)) {
            showError(*why);
            return;
        }
        // The boxes show N, the parameters at step 0 and the source and
        // first target; the rest of the scene is kept for GO and Save.
        Scene shown = toml;
        auto first = [](const Keyframes& keys, double value) { return keys.empty() ? value : valueAt(keys, 0); };
        shown.vf = first(toml.vfKeys, toml.vf);
        shown.vd = first(toml.vdKeys, toml.vd);
        shown.vg = first(toml.vgKeys, toml.vg);
        shown.dt = first(toml.dtKeys, toml.dt);
        takeScene(shown);
        UpdateData(false);
        // A box keeps 15 significant digits: 0.12345678901234567 reads back as 0.123456789012346.
        // Comparing against the unrounded value would make an untouched box look edited and drop
        // its keyframes.
        for (double* v : {&shown.vf, &shown.vd, &shown.vg, &shown.sigma, &shown.dt}) *v = asShown(*v);
        m_toml = toml;
        m_tomlShown = shown;
        takeScene(shown);
        return;
    }
    // The items the file does not hold keep their present values.
    Scene loaded = scene();
    // Read into a copy, so a failed load changes neither the members nor m_toml.
    if (loadConfiguration(*chosen, loaded)) return;
    m_toml.reset();
    takeScene(loaded);
    UpdateData(false);
}

bool CNebrixDlg::OnOK() { return UpdateData(true); }

}  // namespace nebrix
