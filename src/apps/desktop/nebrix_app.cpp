// The desktop program: the control dialog runs modally on the toolkit's loop;
// once the first GO has opened the animation window, the same loop's idle
// events step the simulation and hand each new density to the window.
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "nebrix/core/version.hpp"
#include "nebrix/dialog_wx/nebrix_dialog_wx.hpp"
#include "nebrix/dialog_wx/trace.hpp"
#include "nebrix/display/density_view.hpp"
#include "nebrix/io/density_dump.hpp"
#include "nebrix/render/exposure.hpp"
#include "nebrix/scene/scene_run.hpp"
#include "steps_report.hpp"

namespace nebrix {

namespace {

// The one current run, whether it runs, and the window that shows it.
// GO and STOP reach it through the dialog; idle() advances it.
class Simulation : public SimulationControl {
public:
    void startSimulation(std::int32_t N, double vf, double vd, double vg, double sigma, double dt,
                         const RawImage& source, const RawImage& target) override {
        // The dialog's own scene: its six numbers and two pictures, no more.
        Scene scene;
        scene.N = N;
        scene.vf = vf;
        scene.vd = vd;
        scene.vg = vg;
        scene.sigma = sigma;
        scene.dt = dt;
        ScenePictures pictures;
        pictures.source = source;
        pictures.target = target;
        startScene(scene, std::move(pictures), RunSettings());
    }

    void startScene(const Scene& scene, ScenePictures&& pictures, const RunSettings& settings) override {
        running_ = false;
        run_.reset();
        // A run that cannot be built leaves the window showing its last frame.
        run_ = std::make_unique<SceneRun>(scene, std::move(pictures), settings);
        N_ = scene.N;
        grid_ = scene.gridSize();
        exposure_ = sceneExposure(scene);
        view_.clearField();
        // A scene with a grid of another proportion gets a window of its
        // proportion; the dialog's N x N runs keep the window as the user
        // left it, unless a grid's run had reshaped it.
        int width = 0, height = 0;
        animationWindowSize(grid_.width, grid_.height, width, height);
        if (!grid_.isSquare() || shapedForGrid_) view_.resize(width, height);
        shapedForGrid_ = !grid_.isSquare();
        if (!view_.isOpen() && !view_.closedByUser()) {
            try {
                view_.open(width, height);
            } catch (...) {
                run_.reset();
                throw;
            }
            trace("animation window opened");
            if (report_.enabled())
                std::fprintf(stderr, "nebrix: OpenGL renderer %s\n",
                             view_.rendererDescription().c_str());
        }
        running_ = true;
    }

    void stopSimulation() override {
        running_ = false;
        run_.reset();
    }

    bool windowClosed() const { return view_.closedByUser(); }

    // One idle cycle: a time step while running, then one pass of the
    // window. False while there is no window to serve, so the loop need not
    // come back at once.
    bool idle() {
        if (!view_.isOpen()) return false;
        if (!report_.enabled()) {
            advance();
            view_.service();
            return true;
        }
        const auto start = StepsReport::Clock::now();
        const bool stepped = advance();
        const auto steppedAt = StepsReport::Clock::now();
        view_.service();
        report_.cycle(N_, stepped, start, steppedAt, StepsReport::Clock::now());
        return true;
    }

private:
    // A time step while running, its density handed to the window.
    bool advance() {
        if (!running_ || !run_) return false;
        run_->step();
        const SmokeSolver& solver = run_->solver();
        // A scene in colour shows its colours; grey smoke is drawn as always,
        // at the scene's exposure (the colour, premultiplied, with it).
        auto shown = [this](const std::vector<double>& field) {
            return exposure_ == 1.0 ? field : exposed(field, exposure_);
        };
        if (solver.carriesColour())
            view_.showField(grid_.width, grid_.height, shown(solver.density), shown(solver.colorR),
                            shown(solver.colorG), shown(solver.colorB));
        else if (exposure_ == 1.0) view_.showField(grid_.width, grid_.height, solver.density);
        else view_.showField(grid_.width, grid_.height, shown(solver.density));
        dump_.after(*run_);
        return true;
    }

    // Opt-in, for the end-to-end tests: NEBRIX_DUMP_AT=STEPS:PATH writes the
    // density of each run after STEPS steps to PATH as nebrix-render's
    // --dump-density does, so that a run of the dialog can be compared with
    // the renderer's to the bit.
    class DumpAt {
    public:
        DumpAt() {
            const char* given = std::getenv("NEBRIX_DUMP_AT");
            if (!given) return;
            const std::string text(given);
            const auto colon = text.find(':');
            if (colon == std::string::npos) return;
            steps_ = std::atoll(text.substr(0, colon).c_str());
            path_ = text.substr(colon + 1);
        }
        void after(const SceneRun& run) const {
            if (path_.empty() || run.done() != steps_) return;
            if (auto why = writeDensityDump(path_, run.solver().density))
                std::fprintf(stderr, "nebrix: %s\n", why->c_str());
            else
                trace("dumped the density after %lld steps", steps_);
        }

    private:
        long long steps_ = -1;
        std::string path_;
    };

    // The density a scene's [render] exposure shows as full white, as the
    // renderer's frames show it; 1 for the dialog's own runs.
    double sceneExposure(const Scene& scene) const {
        Exposure exposure;
        if (!scene.outputs.exposure || parseExposure(*scene.outputs.exposure, exposure)) return 1.0;
        const SmokeSolver& solver = run_->solver();
        const bool forms = solver.options().gathering == GatheringMode::Sharp || solver.options().flowDriven();
        return exposureLevel(exposure, solver.target, solver.grid(), forms);
    }

    std::unique_ptr<SceneRun> run_;
    DumpAt dump_;
    std::int32_t N_ = 0;
    GridSize grid_;
    double exposure_ = 1.0;
    bool shapedForGrid_ = false;
    bool running_ = false;
    DensityView view_;
    StepsReport report_;
};

}  // namespace

class CNebrixApp : public wxApp {
public:
    bool OnInit() override {
        SetAppName("Nebrix");
        Bind(wxEVT_IDLE, &CNebrixApp::onIdle, this);

        // The simulation lives as long as the dialog: closing the dialog ends
        // the program, the animation window with it.
        Simulation simulation;
        simulation_ = &simulation;
        auto* dialog = new NebrixDialogWx(nullptr, simulation);
        SetTopWindow(dialog);
        dialog->ShowModal();
        dialog->Destroy();
        simulation_ = nullptr;
        // No loop of the application's own: the program ends with the dialog.
        return false;
    }

private:
    void onIdle(wxIdleEvent& event) {
        event.Skip();
        if (simulation_ == nullptr) return;
        if (simulation_->windowClosed()) {
            // Closing the animation window ends the program at once, whatever
            // modal window is open (GTK's own file chooser cannot be ended
            // from here): a normal exit, with the exit handlers run.
            std::exit(0);
        }
        if (simulation_->idle()) event.RequestMore();
    }

    Simulation* simulation_ = nullptr;
};

}  // namespace nebrix

wxIMPLEMENT_APP_NO_MAIN(nebrix::CNebrixApp);

int main(int argc, char** argv) {
    // Answered before the window system is touched, so it works without one.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("nebrix %s\n", nebrix::kVersion);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("Usage: nebrix [--help | --version]\n"
                   "\n"
                   "The desktop program of Nebrix: a dialog takes the six parameters (N, vf, vd, vg,\n"
                   "sigma, dt) and the source and target images (raw files of N*N bytes), loads and\n"
                   "saves them as .cfg scene files, and GO ! animates the smoke in a window, a time\n"
                   "step whenever the program is idle, until STOP. nebrix-render runs the same\n"
                   "simulation without a display.\n"
                   "\n"
                   "Options:\n"
                   "  -h, --help     Print this help and exit\n"
                   "  --version      Print the version and exit\n"
                   "\n"
                   "Environment:\n"
                   "  NEBRIX_STEPS_REPORT=1  print the steps and frames per second and where each\n"
                   "                         idle cycle's time goes to stderr every three seconds\n"
                   "  NEBRIX_TRACE=1         print the layout of the controls, every message box and\n"
                   "                         the dialog's state\n"
                   "\n"
                   "Exit status: 0 when the dialog or the animation window is closed; 1 when the\n"
                   "window system cannot be started.\n",
                   stdout);
        return 0;
    }
    if (!wxEntryStart(argc, argv)) {
        std::fputs("nebrix: cannot start the window system (is DISPLAY set?)\n", stderr);
        return 1;
    }
    // OnInit runs the dialog to its end and reports false by design; that is
    // the normal way out, not a failure.
    wxTheApp->CallOnInit();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
