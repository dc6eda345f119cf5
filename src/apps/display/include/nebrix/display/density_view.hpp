#pragma once
// DensityView: the animation window and the copy of the density field that it
// paints. It knows nothing of how the field is made: whoever runs the
// simulation hands it each new field. Everything here runs on the program's
// one thread; the owner's event loop drives the window through service().
// GLUT keeps one set of windows per process, so one view is open at a time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nebrix {

class DensityView {
public:
    DensityView() = default;
    // Takes the window down with the view, if the user has not closed it.
    ~DensityView();
    DensityView(const DensityView&) = delete;
    DensityView& operator=(const DensityView&) = delete;

    // Opens the animation window titled "Target driven smoke animation",
    // size x size pixels at (0, 0), black. Only the first call opens a window;
    // later ones do nothing. Throws std::runtime_error when there is no X
    // display to open it on; the view stays unopened then.
    void open(int size);
    // The same, width x height pixels (a grid of another proportion than
    // the square's).
    void open(int width, int height);
    // An open window takes width x height pixels (a later run's grid).
    void resize(int width, int height);

    // True from a successful open() until the user closes the window.
    bool isOpen() const { return opened_ && !closed_; }
    // True once the user has closed the window; it is never opened again.
    bool closedByUser() const { return closed_; }

    // Paints the (n+2)^2 densities of `density` (cell (i, j) at
    // i + j*(n+2), boundary ring included) from the next redraw on; the view
    // keeps its own copy. A field whose size does not match n is not drawn.
    void showField(std::int32_t n, std::span<const double> density);
    // The same for a width x height grid: (W+2) x (H+2) values, rows of W+2; the
    // grid fills the window.
    void showField(std::int32_t width, std::int32_t height, std::span<const double> density);
    // The same for smoke in colour: red, green and blue are the colour it
    // carries (density times linear colour, laid out as the density). A
    // channel whose size differs from the density's is not drawn: the
    // field is then shown grey.
    void showField(std::int32_t width, std::int32_t height, std::span<const double> density,
                   std::span<const double> red, std::span<const double> green, std::span<const double> blue);
    // Forgets the field: redraws show the black background until the next
    // showField(), so the frame of an earlier run is not taken for a new one.
    void clearField();

    // One pass of the window: asks for a redraw and handles the window's
    // pending events, redraws and a close included. Does nothing unless
    // isOpen().
    void service();

    // The OpenGL renderer and version the window draws with, for reports.
    std::string rendererDescription() const;

private:
    static void onKeyboard(unsigned char key, int x, int y);
    static void onReshape(int width, int height);
    static void onDisplay();
    static void onClose();
    static DensityView* current();

    void setupView() const;
    void drawDensity() const;

    std::int32_t displayWidth_ = 0, displayHeight_ = 0;
    int windowWidth_ = 0;
    int windowHeight_ = 0;
    int windowId_ = 0;
    bool opened_ = false;
    bool closed_ = false;
    std::vector<double> displayedDensity_;
    std::vector<double> displayedColour_[3];  // empty for grey smoke
};

struct VertexColour {
    float r = 0, g = 0, b = 0;
};
// What a corner of a cell shows for smoke in colour: the smoke's own colour
// (sRGB-encoded, as the frames show it) times its density, so that white
// smoke draws exactly as the grey view draws its density.
VertexColour smokeVertexColour(double density, double red, double green, double blue);

// Whether a density copy of `size` values may be drawn as a frame of n x n
// cells; anything else draws nothing rather than read past the copy.
bool frameMatches(std::int32_t n, std::size_t size);
bool frameMatches(std::int32_t width, std::int32_t height, std::size_t size);

// The animation window's size for a grid: 128 x 128 for a square one (the
// window as it always was), else 128 on the shorter side and the other in
// the grid's proportion, at most 1024, so the cells show square.
void animationWindowSize(std::int32_t cellsAcross, std::int32_t cellsDown, int& width, int& height);

}  // namespace nebrix
