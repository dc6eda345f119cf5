// The wxWidgets dialog itself, in-process under a private X server: every
// control where its dialog units put it, its text, its kind and state, the
// tab order, the frame's style and the icon.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/init.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <vector>

#include "nebrix/dialog_wx/nebrix_dialog_wx.hpp"

namespace nebrix {
namespace {

// Satisfies the constructor argument of the dialog. The overrides are empty because no test here
// starts a run; the layout has to be right before any button is pressed.
class NoDisplay : public SimulationControl {
public:
    void startSimulation(std::int32_t, double, double, double, double, double, const RawImage&,
                         const RawImage&) override {}
    void startScene(const Scene&, ScenePictures&&, const RunSettings&) override {}
    void stopSimulation() override {}
};

// Google Test builds a new fixture for each test, so each one looks at a freshly created dialog
// that no other test has resized or changed.
class DialogLayout : public ::testing::Test {
protected:
    DialogLayout() : dialog(new NebrixDialogWx(nullptr, display)) {}
    // A wxWidgets top-level window is released through Destroy(), not delete, which is why dialog
    // is a raw pointer and not a smart one.
    ~DialogLayout() override { dialog->Destroy(); }
    // Turns dialog units into pixels with the dialog's own font, so the tables hold no pixel
    // numbers and stay right under another font. With characters 8 pixels wide and 16 high, x = 44
    // becomes 44 * 8 / 4 = 88 and y = 73 becomes 73 * 16 / 8 = 146.
    wxRect expected(int x, int y, int w, int h) const {
        return wxRect(dialog->ConvertDialogToPixels(wxPoint(x, y)),
                      dialog->ConvertDialogToPixels(wxSize(w, h)));
    }
    // Declared before dialog because members are built in this order and the initializer of dialog
    // uses it.
    NoDisplay display;
    NebrixDialogWx* dialog;
};

TEST_F(DialogLayout, FrameTitleSizeAndIcon) {
    EXPECT_EQ(dialog->GetTitle(), "Nebrix");
    EXPECT_EQ(dialog->GetClientSize(), dialog->ConvertDialogToPixels(wxSize(336, 201)));
    const long style = dialog->GetWindowStyleFlag();
    EXPECT_TRUE(style & wxMINIMIZE_BOX);
    EXPECT_TRUE(style & wxCLOSE_BOX);
    EXPECT_FALSE(style & wxMAXIMIZE_BOX);
    EXPECT_FALSE(style & wxRESIZE_BORDER);
    // Equal minimum, maximum and current sizes pin the frame, in addition to the missing resize
    // border.
    EXPECT_EQ(dialog->GetMinSize(), dialog->GetSize());
    EXPECT_EQ(dialog->GetMaxSize(), dialog->GetSize());
    for (int size : {16, 32, 48}) {
        // FALLBACK_NONE makes the bundle answer only with an icon of exactly this size; a fallback
        // could hide a missing one.
        const wxIcon icon = dialog->GetIcons().GetIcon(size, wxIconBundle::FALLBACK_NONE);
        ASSERT_TRUE(icon.IsOk()) << size;
        EXPECT_EQ(icon.GetWidth(), size);
    }
}

TEST_F(DialogLayout, ControlsAtTheirDialogUnitsWithTheirTextsInTabOrder) {
    struct Control {
        int id;
        const char* text;  // nullptr for edit boxes
        wxRect place;
    };
    // The rows stand in tab order, which is the order of the ids and not of the screen: after 1006
    // in the lower half the focus jumps up to the two configuration buttons, then back down to
    // 1009.
    const std::vector<Control> focusable = {
        {1000, nullptr, expected(44, 73, 198, 13)},
        {1001, nullptr, expected(44, 92, 198, 13)},
        {1002, nullptr, expected(35, 134, 72, 13)},
        {1003, nullptr, expected(35, 153, 72, 13)},
        {1004, nullptr, expected(35, 171, 72, 13)},
        {1005, nullptr, expected(157, 134, 72, 13)},
        {1006, nullptr, expected(157, 153, 72, 13)},
        {1007, "Load Configuration", expected(21, 25, 115, 15)},
        {1008, "Save Configuration", expected(197, 25, 115, 15)},
        {1009, nullptr, expected(157, 171, 72, 13)},
        {1010, "Browse...", expected(259, 73, 60, 14)},
        {1011, "Browse...", expected(259, 92, 60, 14)},
        {1012, "GO !", expected(263, 124, 66, 30)},
        {1013, "STOP", expected(263, 162, 66, 30)},
    };
    std::vector<int> tabOrder;
    // Siblings are visited by tab in the order of creation; STOP counts
    // although it starts disabled.
    for (wxWindow* child : dialog->GetChildren())
        if (dynamic_cast<wxTextCtrl*>(child) || dynamic_cast<wxButton*>(child))
            tabOrder.push_back(child->GetId());
    std::vector<int> expectedOrder;
    for (const auto& c : focusable) expectedOrder.push_back(c.id);
    // Comparing whole lists also catches a control that is missing, added or created twice.
    EXPECT_EQ(tabOrder, expectedOrder);

    for (const auto& c : focusable) {
        wxWindow* window = dialog->control(c.id);
        ASSERT_NE(window, nullptr) << c.id;
        EXPECT_EQ(window->GetRect(), c.place) << c.id;
        if (c.text == nullptr) {
            auto* edit = dynamic_cast<wxTextCtrl*>(window);
            ASSERT_NE(edit, nullptr) << c.id;
            EXPECT_FALSE(edit->IsMultiLine());
            // The two path boxes, 1000 and 1001, start empty; the number boxes start at 0.
            EXPECT_EQ(edit->GetValue(), c.id <= 1001 ? "" : "0") << c.id;
        } else {
            auto* button = dynamic_cast<wxButton*>(window);
            ASSERT_NE(button, nullptr) << c.id;
            EXPECT_EQ(button->GetLabel(), c.text);
        }
        // IsThisEnabled() asks for the control's own flag and ignores its parents, so the state of
        // the frame cannot blur the result.
        EXPECT_EQ(window->IsThisEnabled(), c.id != 1013) << c.id;
    }
    EXPECT_EQ(dialog->GetDefaultItem(), nullptr);
}

TEST_F(DialogLayout, LabelsAndGroupFrames) {
    struct Label {
        const char* text;
        wxRect place;
        bool right;
    };
    const std::vector<Label> labels = {
        {"Source:", expected(14, 74, 25, 9), false}, {"Target:", expected(14, 92, 25, 9), false},
        {"vf:", expected(15, 137, 11, 9), true},     {"vd:", expected(15, 155, 11, 9), true},
        {"vg:", expected(15, 174, 11, 9), true},     {"sigma:", expected(121, 137, 28, 9), true},
        {"dt:", expected(121, 155, 28, 9), true},    {"N:", expected(121, 174, 28, 9), true},
    };
    // Listed in order of creation, which runs from the bottom frame (y = 121) up to the top one (y
    // = 7).
    const std::vector<Label> frames = {
        {" Parameters ", expected(7, 121, 232, 72), false},
        {" Images ", expected(7, 58, 322, 55), false},
        {" Configurations ", expected(7, 7, 322, 42), false},
    };
    std::vector<Label> foundLabels, foundFrames;
    for (wxWindow* child : dialog->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child)) {
            EXPECT_FALSE(label->IsFocusable());
            // The text is checked right here against the table, so the found entry needs only its
            // place and alignment.
            foundLabels.push_back({nullptr, label->GetRect(),
                                   (label->GetWindowStyleFlag() & wxALIGN_RIGHT) != 0});
            // The entry just added has index size() - 1. With more labels than rows, at() throws
            // and fails the test instead of reading past the table.
            EXPECT_EQ(label->GetLabel(), labels.at(foundLabels.size() - 1).text);
        } else if (auto* frame = dynamic_cast<wxStaticBox*>(child)) {
            foundFrames.push_back({nullptr, frame->GetRect(), false});
            EXPECT_EQ(frame->GetLabel(), frames.at(foundFrames.size() - 1).text);
        }
    }
    // The sizes must agree before the loops below index both lists with the same k.
    ASSERT_EQ(foundLabels.size(), labels.size());
    ASSERT_EQ(foundFrames.size(), frames.size());
    for (std::size_t k = 0; k < labels.size(); ++k) {
        EXPECT_EQ(foundLabels[k].place, labels[k].place) << labels[k].text;
        EXPECT_EQ(foundLabels[k].right, labels[k].right) << labels[k].text;
    }
    for (std::size_t k = 0; k < frames.size(); ++k)
        EXPECT_EQ(foundFrames[k].place, frames[k].place) << frames[k].text;
}

}  // namespace
}  // namespace nebrix

// The test needs its own main because wxWidgets must be running before a fixture can create a
// window. InitGoogleTest goes first and takes its own flags out of argv, so the toolkit does not
// see them.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A plain GUI application object, so that wxEntryStart brings GTK up.
    wxApp::SetInstance(new wxApp());
    // Without a display the program ends with 1 before any test runs, so it counts as a failure
    // and not as a pass.
    if (!wxEntryStart(argc, argv)) {
        std::fputs("dialog_layout_test: no X display\n", stderr);
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    // Also deletes the application object handed to SetInstance; the result is kept aside so that
    // it outlives the shutdown.
    wxEntryCleanup();
    return result;
}
