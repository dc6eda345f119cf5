#pragma once
// The operations of the display that the dialog starts and stops runs with.
#include <cstdint>

#include "nebrix/core/raw_image.hpp"
#include "nebrix/core/scene.hpp"
#include "nebrix/scene/run_settings.hpp"
#include "nebrix/scene/scene_pictures.hpp"

namespace nebrix {

class SimulationControl {
public:
    virtual ~SimulationControl() = default;
    // May throw std::invalid_argument, std::bad_alloc or std::runtime_error;
    // nothing runs then.
    virtual void startSimulation(std::int32_t N, double vf, double vd, double vg, double sigma,
                                 double dt, const RawImage& source, const RawImage& target) = 0;
    // A TOML scene with its keyframes, targets and modes; throws as above.
    virtual void startScene(const Scene& scene, ScenePictures&& pictures, const RunSettings& settings) = 0;
    virtual void stopSimulation() = 0;
};

}  // namespace nebrix
