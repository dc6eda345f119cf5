/*
 * Test doubles for the two interfaces the dialog logic works against. A test fills the window's
 * text map and queues chooser answers, runs a handler, then reads the public containers back. The
 * display holds a reference to the window, so a recorded run also shows which controls were
 * enabled when it started. Text writes, focus changes, message boxes and choosers share one
 * ordered log, while enabling a control or starting a run adds nothing to it.
 */
#pragma once
// A DialogWindow on plain data, recording what the dialog logic does to it,
// and a display that records runs: enough to drive every handler path.
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "nebrix/dialog/dialog_window.hpp"
#include "nebrix/dialog/simulation_control.hpp"

namespace nebrix::testing {

// The order matters: enabledControls() reports in it, so expected lists compare by position.
inline constexpr ControlId kAllControls[] = {
    IDC_SOURCE, IDC_TARGET,      IDC_VF,          IDC_VD,           IDC_VG,
    IDC_SIGMA,  IDC_DT,          IDC_LOAD_CONFIG, IDC_SAVE_CONFIG,  IDC_N,
    IDC_BROWSE_SOURCE, IDC_BROWSE_TARGET, IDC_GO, IDC_STOP};

struct Message {
    std::string text;
    std::string title;
    MessageIcon icon;
};

class FakeWindow : public DialogWindow {
public:
    FakeWindow() {
        // Gives each listed control an entry, which the at() lookup in enabledControls() needs in
        // order not to throw.
        for (ControlId id : kAllControls) enabled[id] = id != IDC_STOP;
    }

    std::string controlText(ControlId id) const override {
        // An id with no text reads as empty, and find() adds no entry for it.
        const auto found = text.find(id);
        return found == text.end() ? "" : found->second;
    }
    void setControlText(ControlId id, const std::string& value) override {
        text[id] = value;
        // Logs the id as a number without the value; text keeps just the latest value.
        events.push_back("write " + std::to_string(id));
    }
    void enableControl(ControlId id, bool enable) override { enabled[id] = enable; }
    void focusAndSelectAll(ControlId id) override {
        focused = id;
        events.push_back("focus " + std::to_string(id));
    }
    void messageBox(const std::string& value, const std::string& title, MessageIcon icon) override {
        messages.push_back({value, title, icon});
        events.push_back("message " + value);
    }
    std::optional<std::string> chooseFileToOpen(const FileChooserSettings& settings) override {
        return choose("open", settings);
    }
    std::optional<std::string> chooseFileToSave(const FileChooserSettings& settings) override {
        return choose("save", settings);
    }

    // Which of the 14 controls are enabled, in template order.
    std::vector<ControlId> enabledControls() const {
        std::vector<ControlId> result;
        for (ControlId id : kAllControls)
            if (enabled.at(id)) result.push_back(id);
        return result;
    }

    std::map<ControlId, std::string> text;
    std::map<ControlId, bool> enabled;
    std::optional<ControlId> focused;
    std::vector<Message> messages;
    std::vector<std::string> events;
    // What the next choosers answer; nothing left means cancel.
    std::deque<std::optional<std::string>> answers;
    std::vector<FileChooserSettings> choosers;

private:
    // Records the call before answering, so a cancelled chooser still shows up. A queued nullopt
    // cancels one chooser and keeps the rest: with {nullopt, "a.cfg"} the first call cancels, the
    // second returns "a.cfg" and a third cancels again.
    std::optional<std::string> choose(const char* kind, const FileChooserSettings& settings) {
        events.push_back(std::string("chooser ") + kind);
        choosers.push_back(settings);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

struct Run {
    std::int32_t N;
    double vf, vd, vg, sigma, dt;
    RawImage source, target;
    std::vector<ControlId> enabledAtStart;
};

class FakeDisplay : public SimulationControl {
public:
    explicit FakeDisplay(const FakeWindow& window) : window_(window) {}

    void startSimulation(std::int32_t N, double vf, double vd, double vg, double sigma, double dt,
                         const RawImage& source, const RawImage& target) override {
        runs.push_back({N, vf, vd, vg, sigma, dt, source, target, window_.enabledControls()});
        // Runs after the recording, so a start that throws is still counted.
        if (failWith) failWith();
    }
    void startScene(const Scene& scene, ScenePictures&& pictures, const RunSettings& settings) override {
        // Copies the images before the move below empties pictures; swapping the two steps would
        // record moved-from images.
        runs.push_back({scene.N, scene.vf, scene.vd, scene.vg, scene.sigma, scene.dt, pictures.source, pictures.target,
                        window_.enabledControls()});
        scenes.push_back({scene, std::move(pictures), settings});
        if (failWith) failWith();
    }
    void stopSimulation() override { ++stops; }

    struct SceneRunStarted {
        Scene scene;
        ScenePictures pictures;
        RunSettings settings;
    };
    std::vector<Run> runs;
    std::vector<SceneRunStarted> scenes;
    int stops = 0;
    // Null means starts succeed. A plain function pointer takes a captureless lambda, typically
    // one that throws.
    void (*failWith)() = nullptr;

private:
    // Not owned: the window must outlive this display.
    const FakeWindow& window_;
};

}  // namespace nebrix::testing
