#include "nebrix/display/density_view.hpp"

#include <GL/freeglut.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace nebrix {

DensityView::~DensityView() {
    if (!isOpen()) return;
    // Unhooked first: freeglut calls the close callback while it destroys
    // the window, and that callback must not reach a view on its way out.
    glutSetWindow(windowId_);
    glutSetWindowData(nullptr);
    glutDestroyWindow(windowId_);
}

DensityView* DensityView::current() { return static_cast<DensityView*>(glutGetWindowData()); }

void DensityView::open(int size) { open(size, size); }

void DensityView::open(int width, int height) {
    if (opened_) return;
    // freeglut ends the process itself when it cannot reach the X server;
    // refuse here instead, so the dialog can say so and stay usable.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        throw std::runtime_error(
            "Cannot open the animation window: no X display (DISPLAY is not set).");

    static char programName[] = "Nebrix.exe";
    static char* argv[] = {programName, nullptr};
    int argc = 1;
    glutInit(&argc, argv);
    // The owner's loop owns the process: a closed window is reported through
    // closedByUser() and the program then ends normally from that loop.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);

    windowWidth_ = width;
    windowHeight_ = height;
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(windowWidth_, windowHeight_);
    windowId_ = glutCreateWindow("Target driven smoke animation");
    // The callbacks are plain functions; they find this view through the
    // window they are called for.
    glutSetWindowData(this);
    opened_ = true;

    glClearColor(0, 0, 0, 1);
    for (int k = 0; k < 2; ++k) {
        glClear(GL_COLOR_BUFFER_BIT);
        glutSwapBuffers();
    }
    setupView();

    glutKeyboardFunc(onKeyboard);
    glutReshapeFunc(onReshape);
    glutDisplayFunc(onDisplay);
    glutCloseFunc(onClose);
}

void DensityView::resize(int width, int height) {
    if (!isOpen() || (width == windowWidth_ && height == windowHeight_)) return;
    glutSetWindow(windowId_);
    glutReshapeWindow(width, height);
    windowWidth_ = width;
    windowHeight_ = height;
}

void DensityView::showField(std::int32_t n, std::span<const double> density) {
    showField(n, n, density);
}

void DensityView::showField(std::int32_t width, std::int32_t height, std::span<const double> density) {
    displayWidth_ = width;
    displayHeight_ = height;
    for (auto& c : displayedColour_) c.clear();
    // Reuses the copy's storage: one copy per frame, no new array.
    displayedDensity_.assign(density.begin(), density.end());
}

void DensityView::showField(std::int32_t width, std::int32_t height, std::span<const double> density,
                            std::span<const double> red, std::span<const double> green, std::span<const double> blue) {
    showField(width, height, density);
    const std::span<const double> given[3] = {red, green, blue};
    bool whole = true;
    for (const auto& c : given) whole = whole && c.size() == density.size();
    for (int k = 0; k < 3; ++k) {
        if (whole) displayedColour_[k].assign(given[k].begin(), given[k].end());
        else displayedColour_[k].clear();
    }
}

void DensityView::clearField() {
    displayedDensity_.clear();
    for (auto& c : displayedColour_) c.clear();
}

void DensityView::service() {
    if (!isOpen()) return;
    // A redraw after every pass, so the window keeps painting its field even
    // while nothing hands it a new one.
    glutSetWindow(windowId_);
    glutPostRedisplay();
    glutMainLoopEvent();
}

std::string DensityView::rendererDescription() const {
    if (!isOpen()) return "no window";
    glutSetWindow(windowId_);
    const auto text = [](GLenum name) {
        const auto* value = reinterpret_cast<const char*>(glGetString(name));
        return std::string(value != nullptr ? value : "unknown");
    };
    return text(GL_RENDERER) + ", " + text(GL_VERSION);
}

void DensityView::setupView() const {
    glViewport(0, 0, windowWidth_, windowHeight_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, 1, 0, 1);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void DensityView::drawDensity() const {
    const std::int32_t w = displayWidth_, h = displayHeight_;
    // Until a whole field arrives (or for N = 0, whose only quad would lie
    // wholly outside the unit square) the cleared black background stays.
    if (w <= 0 || h <= 0 || !frameMatches(w, h, displayedDensity_.size())) return;
    // The grid fills the unit square: on N x N both steps are 1/N.
    const float sx = static_cast<float>(1.0 / w), sy = static_cast<float>(1.0 / h);
    const std::size_t stride = static_cast<std::size_t>(w) + 2;
    const double* d = displayedDensity_.data();
    const bool colour = displayedColour_[0].size() == displayedDensity_.size();
    const double* red = displayedColour_[0].data();
    const double* green = displayedColour_[1].data();
    const double* blue = displayedColour_[2].data();
    auto paint = [&](std::size_t at) {
        if (colour) {
            const VertexColour c = smokeVertexColour(d[at], red[at], green[at], blue[at]);
            glColor3f(c.r, c.g, c.b);
            return;
        }
        const auto g = static_cast<float>(d[at]);
        glColor3f(g, g, g);
    };
    glBegin(GL_QUADS);
    for (std::int32_t i = 0; i <= w; ++i) {
        for (std::int32_t j = 0; j <= h; ++j) {
            const float x0 = (static_cast<float>(i) - 0.5f) * sx;
            const float x1 = x0 + sx;
            const float y0 = (static_cast<float>(j) - 0.5f) * sy;
            const float y1 = y0 + sy;
            const std::size_t at = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * stride;
            paint(at);
            glVertex2f(x0, y0);
            paint(at + 1);
            glVertex2f(x1, y0);
            paint(at + 1 + stride);
            glVertex2f(x1, y1);
            paint(at + stride);
            glVertex2f(x0, y1);
        }
    }
    glEnd();
}

void DensityView::onKeyboard(unsigned char, int, int) {}

void DensityView::onReshape(int width, int height) {
    DensityView* view = current();
    if (view == nullptr) return;
    glutSetWindow(view->windowId_);
    glutReshapeWindow(width, height);
    view->windowWidth_ = width;
    view->windowHeight_ = height;
}

void DensityView::onDisplay() {
    const DensityView* view = current();
    if (view == nullptr) return;
    view->setupView();
    view->drawDensity();
    glutSwapBuffers();
}

void DensityView::onClose() {
    DensityView* view = current();
    if (view != nullptr) view->closed_ = true;
}

VertexColour smokeVertexColour(double density, double red, double green, double blue) {
    if (!(density > 0.0) || !std::isfinite(density)) return {};
    auto encoded = [density](double premultiplied) {
        // The straight colour, sRGB-encoded (IEC 61966-2-1), as the frames are.
        const double v = std::clamp(std::isfinite(premultiplied) ? premultiplied / density : 0.0, 0.0, 1.0);
        const double srgb = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        return static_cast<float>(srgb * std::min(density, 1.0));
    };
    return {encoded(red), encoded(green), encoded(blue)};
}

bool frameMatches(std::int32_t n, std::size_t size) {
    if (n < 0) return false;
    const auto side = static_cast<std::size_t>(n) + 2;
    return size == side * side;
}

bool frameMatches(std::int32_t width, std::int32_t height, std::size_t size) {
    if (width < 0 || height < 0) return false;
    return size == (static_cast<std::size_t>(width) + 2) * (static_cast<std::size_t>(height) + 2);
}

void animationWindowSize(std::int32_t cellsAcross, std::int32_t cellsDown, int& width, int& height) {
    width = height = 128;
    if (cellsAcross <= 0 || cellsDown <= 0 || cellsAcross == cellsDown) return;
    const std::int64_t W = cellsAcross, H = cellsDown;
    // 128 on the shorter side, the longer rounded, halves up.
    if (W > H) width = static_cast<int>(std::min<std::int64_t>(1024, (2 * 128 * W + H) / (2 * H)));
    else height = static_cast<int>(std::min<std::int64_t>(1024, (2 * 128 * H + W) / (2 * W)));
}

}  // namespace nebrix
