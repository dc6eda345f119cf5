#include "nebrix/display/density_view.hpp"

#include <GL/freeglut.h>
#include <GL/glu.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "nebrix/solver/smoke_solver.hpp"

namespace nebrix {

namespace {

std::int32_t displayN = 0;
std::int32_t windowHeight = 0;
std::int32_t windowWidth = 0;
int windowId = 0;
bool running = false;
std::unique_ptr<SmokeSolver> solver;
std::vector<double> displayedDensity;
bool windowPending = true;
bool windowClosed = false;
std::function<void()> closedHandler;

// Opt-in throughput figure for performance work: NEBRIX_STEPS_REPORT=1 prints
// to stderr every few seconds the steps and frames per second and where an
// idle cycle's time goes: solver step, window service (events, drawing,
// buffer swap) and the rest (the toolkit's own loop).
struct StepsReport {
    using Clock = std::chrono::steady_clock;
    bool enabled = std::getenv("NEBRIX_STEPS_REPORT") != nullptr;
    long steps = 0;
    long cycles = 0;
    double stepSeconds = 0.0;
    double serviceSeconds = 0.0;
    Clock::time_point since = Clock::now();

    static double secondsBetween(Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    }
    void cycle(bool stepped, Clock::time_point start, Clock::time_point stepped_at,
               Clock::time_point end) {
        if (stepped) ++steps;
        ++cycles;
        stepSeconds += secondsBetween(start, stepped_at);
        serviceSeconds += secondsBetween(stepped_at, end);
        const double seconds = secondsBetween(since, end);
        if (seconds < 3.0) return;
        const auto perCycle = [&](double total) { return 1000.0 * total / static_cast<double>(cycles); };
        std::fprintf(stderr,
                     "nebrix: N = %d, %.1f steps/s, %.1f frames/s; per cycle %.2f ms step, "
                     "%.2f ms window, %.2f ms toolkit\n",
                     displayN, static_cast<double>(steps) / seconds,
                     static_cast<double>(cycles) / seconds, perCycle(stepSeconds),
                     perCycle(serviceSeconds),
                     perCycle(seconds - stepSeconds - serviceSeconds));
        steps = cycles = 0;
        stepSeconds = serviceSeconds = 0.0;
        since = end;
    }
} stepsReport;

void setupView() {
    glViewport(0, 0, windowWidth, windowHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, 1, 0, 1);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void drawDensity() {
    const std::int32_t n = displayN;
    // Until the first copy of a run arrives (or for N = 0, whose only quad
    // would lie wholly outside the unit square) the cleared black background
    // stays as it is.
    if (n <= 0 || !frameMatches(n, displayedDensity.size())) return;
    const float s = static_cast<float>(1.0 / n);
    const std::size_t stride = static_cast<std::size_t>(n) + 2;
    const double* d = displayedDensity.data();
    auto grey = [](double value) {
        const auto g = static_cast<float>(value);
        glColor3f(g, g, g);
    };
    glBegin(GL_QUADS);
    for (std::int32_t i = 0; i <= n; ++i) {
        for (std::int32_t j = 0; j <= n; ++j) {
            const float x0 = (static_cast<float>(i) - 0.5f) * s;
            const float x1 = x0 + s;
            const float y0 = (static_cast<float>(j) - 0.5f) * s;
            const float y1 = y0 + s;
            const std::size_t at = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * stride;
            grey(d[at]);
            glVertex2f(x0, y0);
            grey(d[at + 1]);
            glVertex2f(x1, y0);
            grey(d[at + 1 + stride]);
            glVertex2f(x1, y1);
            grey(d[at + stride]);
            glVertex2f(x0, y1);
        }
    }
    glEnd();
}

void onKeyboard(unsigned char, int, int) {}

void onReshape(int width, int height) {
    glutSetWindow(windowId);
    glutReshapeWindow(width, height);
    windowWidth = width;
    windowHeight = height;
}

void onIdle() {
    const bool stepping = running && solver;
    if (stepping) {
        solver->step(false);
        // Same values as a fresh copyDensity(), without a new array per frame.
        displayedDensity.assign(solver->density.begin(), solver->density.end());
    }
    glutSetWindow(windowId);
    glutPostRedisplay();
}

void onDisplay() {
    setupView();
    drawDensity();
    glutSwapBuffers();
}

void onClose() {
    windowClosed = true;
    running = false;
    if (closedHandler) closedHandler();
}

void openDisplay(int size) {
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
    // The toolkit's loop owns the process: a closed window is reported
    // through onClose and the program then ends normally from that loop.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);

    windowHeight = windowWidth = size;
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(windowWidth, windowHeight);
    windowId = glutCreateWindow("Target driven smoke animation");

    glClearColor(0, 0, 0, 1);
    for (int k = 0; k < 2; ++k) {
        glClear(GL_COLOR_BUFFER_BIT);
        glutSwapBuffers();
    }
    setupView();

    glutKeyboardFunc(onKeyboard);
    glutReshapeFunc(onReshape);
    glutIdleFunc(onIdle);
    glutDisplayFunc(onDisplay);
    glutCloseFunc(onClose);
    if (stepsReport.enabled)
        std::fprintf(stderr, "nebrix: OpenGL renderer %s, %s\n",
                     reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                     reinterpret_cast<const char*>(glGetString(GL_VERSION)));
}

}  // namespace

bool frameMatches(std::int32_t n, std::size_t size) {
    if (n < 0) return false;
    const auto side = static_cast<std::size_t>(n) + 2;
    return size == side * side;
}

void startSimulation(std::int32_t N, double vf, double vd, double vg, double sigma, double dt,
                     const RawImage& source, const RawImage& target) {
    running = false;
    solver.reset();
    // A solver that cannot be built leaves the window showing its last frame.
    solver = std::make_unique<SmokeSolver>(N, vf, vd, vg, sigma, dt, source, target);
    displayN = N;
    // The old run's frame must not be painted as if it belonged to this one.
    displayedDensity.clear();
    if (windowPending) {
        try {
            openDisplay(128);
        } catch (...) {
            solver.reset();
            throw;
        }
        windowPending = false;
    }
    running = true;
}

void stopSimulation() {
    running = false;
    solver.reset();
}

bool displayOpen() { return !windowPending && !windowClosed; }

void serviceDisplay() {
    if (!displayOpen()) return;
    // glutMainLoopEvent() never calls the idle callback itself.
    if (!stepsReport.enabled) {
        onIdle();
        glutMainLoopEvent();
        return;
    }
    const bool stepping = running && solver;
    const auto start = StepsReport::Clock::now();
    onIdle();
    const auto stepped = StepsReport::Clock::now();
    glutMainLoopEvent();
    stepsReport.cycle(stepping, start, stepped, StepsReport::Clock::now());
}

void setDisplayClosedHandler(std::function<void()> handler) { closedHandler = std::move(handler); }

}  // namespace nebrix
