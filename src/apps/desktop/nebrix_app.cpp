// The desktop program: the control dialog runs modally on the toolkit's loop;
// once the first GO has opened the animation window, the same loop's idle
// events step the simulation and serve the window.
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

#include "nebrix/display/density_view.hpp"
#include "nebrix/dialog_wx/nebrix_dialog_wx.hpp"
#include "nebrix/dialog_wx/trace.hpp"

namespace nebrix {

namespace {

class DensityViewDisplay : public SimulationControl {
public:
    void startSimulation(std::int32_t N, double vf, double vd, double vg, double sigma, double dt,
                         const RawImage& source, const RawImage& target) override {
        const bool wasOpen = displayOpen();
        nebrix::startSimulation(N, vf, vd, vg, sigma, dt, source, target);
        if (!wasOpen && displayOpen()) trace("animation window opened");
    }
    void stopSimulation() override { nebrix::stopSimulation(); }
};

// Set when the animation window is closed. Not a member of the application:
// the window can be closed after the application object is gone (the dialog
// closed first, the process on its way out).
bool windowClosed = false;

}  // namespace

class CNebrixApp : public wxApp {
public:
    bool OnInit() override {
        SetAppName("Nebrix");
        Bind(wxEVT_IDLE, &CNebrixApp::onIdle, this);
        setDisplayClosedHandler([] { windowClosed = true; });

        DensityViewDisplay display;
        auto* dialog = new NebrixDialogWx(nullptr, display);
        SetTopWindow(dialog);
        dialog->ShowModal();
        dialog->Destroy();
        // No loop of the application's own: the program ends with the dialog.
        return false;
    }

private:
    void onIdle(wxIdleEvent& event) {
        event.Skip();
        if (windowClosed) {
            // Closing the animation window ends the program at once, whatever
            // modal window is open (GTK's own file chooser cannot be ended
            // from here): a normal exit, with the exit handlers run.
            std::exit(0);
        }
        if (!displayOpen()) return;
        serviceDisplay();
        event.RequestMore();
    }
};

}  // namespace nebrix

wxIMPLEMENT_APP_NO_MAIN(nebrix::CNebrixApp);

int main(int argc, char** argv) {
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
