#include "nebrix/dialog/nebrix_dialog.hpp"

#include <exception>
#include <new>
#include <optional>

#include "nebrix/io/configuration_file.hpp"
#include "nebrix/dialog/number_text.hpp"
#include "nebrix/io/raw_image_file.hpp"
#include "nebrix/core/limits.hpp"

namespace nebrix {

namespace {

constexpr const char* kApplicationName = "Nebrix";
constexpr const char* kErrorTitle = "Error";

}  // namespace

CNebrixDlg::CNebrixDlg(DialogWindow& window, SimulationControl& display)
    : window_(window), display_(display) {}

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
    auto reject = [&](ControlId id, const char* text) {
        window_.messageBox(text, kApplicationName, MessageIcon::Warning);
        window_.focusAndSelectAll(id);
        return false;
    };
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
    if (m_vf < 0.0 || m_vd < 0.0 || m_vg < 0.0 || m_sigma < 0.0 || m_dt < 0.0 || m_N < 0) {
        showError("All parameters must be nonnegative.");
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
        failure = "Not enough memory for a simulation with N = " + formatInt(m_N) + ".";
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

void CNebrixDlg::browse(std::string& path) {
    const auto chosen = window_.chooseFileToOpen(rawImageChooser());
    if (!chosen) return;
    UpdateData(true);
    path = *chosen;
    UpdateData(false);
}

void CNebrixDlg::OnBrowseSource() { browse(m_sourcePath); }

void CNebrixDlg::OnBrowseTarget() { browse(m_targetPath); }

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
    // A failed save keeps the old file whole; the user must know it was not
    // replaced.
    if (saveConfiguration(*chosen, scene())) showError("Cannot save configuration.");
}

void CNebrixDlg::OnLoadConfiguration() {
    const auto chosen = window_.chooseFileToOpen(loadConfigurationChooser());
    if (!chosen) return;
    // The items the file does not hold keep their present values.
    Scene loaded = scene();
    if (loadConfiguration(*chosen, loaded)) return;
    takeScene(loaded);
    UpdateData(false);
}

bool CNebrixDlg::OnOK() { return UpdateData(true); }

}  // namespace nebrix
