#pragma once
// CNebrixDlg: the control dialog's members, data exchange, handlers and
// enabling states, independent of any toolkit. It reaches its window only
// through DialogWindow and the display only through SimulationControl.
#include <cstdint>
#include <optional>
#include <string>

#include "dialog_window.hpp"
#include "nebrix/core/scene.hpp"
#include "simulation_control.hpp"

namespace nebrix {

class CNebrixDlg {
public:
    CNebrixDlg(DialogWindow& window, SimulationControl& display);

    // Controls to members (true) or members to controls (false). Reading
    // stops at the first box that holds no number, after its message, with
    // the focus and selection in that box; the result is then false.
    bool UpdateData(bool saveAndValidate = true);

    // Shows the members in the controls and STOP disabled.
    void OnInitDialog();

    void OnGo();
    void OnStop();
    void OnBrowseSource();
    void OnBrowseTarget();
    void OnLoadConfiguration();
    void OnSaveConfiguration();
    // The window system's accept key: true when the dialog may close.
    bool OnOK();

    bool isRunning() const { return m_running; }

    std::int32_t m_N = 0;
    double m_vf = 0.0;
    double m_vd = 0.0;
    double m_vg = 0.0;
    double m_sigma = 0.0;
    double m_dt = 0.0;
    std::string m_sourcePath;
    std::string m_targetPath;

private:
    // The members as a scene, and back.
    Scene scene() const;
    // The TOML scene loaded last with what the boxes now say over it: a
    // number changed in its box holds in place of its keyframes, a picture
    // changed replaces the source or all the targets.
    Scene tomlScene() const;
    void goWithScene();
    // A box's picture: a raw file read as ever, or a picture by its content.
    std::optional<std::string> readPicture(const char* role, const std::string& path, RawImage& image);
    void takeScene(const Scene& scene);
    void browse(std::string& path);
    void switchControls(bool running);
    void showError(const std::string& text);

    DialogWindow& window_;
    SimulationControl& display_;
    bool m_running = false;
    // The TOML scene of the last Load Configuration, and the values its
    // boxes showed; none after a .cfg file.
    std::optional<Scene> m_toml;
    Scene m_tomlShown;
};

}  // namespace nebrix
