/*
 * Declares the output options and later turns the finished request into an OutputsPlan. The
 * options write directly into the RenderRequest during parsing, with few checks of their own.
 * checkOutputOptions then reads the request alone, not the parser, so it judges the values
 * whatever set them; it returns the first problem as a message or fills the plan. Its order
 * matters in places, because later steps use values that earlier ones have checked or derived.
 */
#include "output_options.hpp"

#include <algorithm>
#include <limits>

#include "nebrix/outputs/frame_size.hpp"
#include "nebrix/outputs/video_pipe.hpp"
#include "option_rules.hpp"

namespace nebrix::cli {

void declareOutputOptions(CLI::App& app, RenderRequest& r) {
    const char* outputs = "Outputs";
    pathOption(app, "--out", r.framesFolder,
               "Folder for the frames frame_000000.png, frame_000001.png, ... (created if missing)", "DIR",
               outputs);
    // Only a number too large for a long long is refused at this point; the lower limit of 1 is
    // tested in checkOutputOptions. The default shown in the help is whatever r.every holds when
    // this runs, so r needs its defaults before the options are declared.
    app.add_option("--every", r.every,
                   "A frame (and a metrics row) at step 0, every K steps and at the last step")
        ->type_name("K")
        ->check(fitsLongLong())
        ->capture_default_str()
        ->group(outputs);
    app.add_option("--size", r.size,
                   "Frame size WxH in pixels (1 to 8192 each); with --grid the grid's proportion: not given, 512 "
                   "on the longer side; Wx or xH gives the other side from it")
        ->type_name("WxH")
        ->capture_default_str()
        ->group(outputs);
    app.add_option("--filter", r.filter,
                   "How frames sample the grid's cells: linear (the default on N x N) or cubic (Catmull-Rom kept "
                   "within each pixel's neighbouring cells, so no rings; the default with --grid)")
        ->check(CLI::IsMember({"linear", "cubic"}))
        ->group(outputs);
    // The list in type_name is only help text and refuses nothing by itself. Unlike --filter,
    // which has an IsMember check, a wrong format gets through parsing and has to be caught when
    // the request is checked. The same goes for --exr-type, --exr-compression and --exposure.
    app.add_option("--format", r.frames.format,
                   "Frame files: png (8 bits, the default), png16 (16 bits) or exr (OpenEXR: the unclamped "
                   "density in half floats unless --exr-type float, with a premultiplied half-float alpha)")
        ->type_name("FMT:{png,png16,exr}")
        ->group(outputs);
    app.add_flag("--alpha", r.frames.alpha,
                 "png and png16 frames with a transparent background: alpha is the density clamped to 0..1 "
                 "(straight alpha), the colour that of --color; a .webm or .mov --video keeps the alpha too")
        ->group(outputs);
    app.add_option("--color", r.frames.colour,
                   "Colour of the smoke in the frames and the video, six hex digits (default ffffff, white)")
        ->type_name("RRGGBB")
        ->group(outputs);
    app.add_option("--name", r.frames.namePattern,
                   "Frame file names: a run of # (smoke.####.exr) or %0Nd (smoke.%04d.exr) stands for the frame "
                   "number, padded with zeros; the extension says the format when --format is not given")
        ->type_name("PATTERN")
        ->group(outputs);
    app.add_option("--start-number", r.frames.startNumber,
                   "Number of the first frame in the names (default 0; 1001 is common in compositing)")
        ->type_name("N")
        ->group(outputs);
    app.add_option("--exr-type", r.frames.exrType,
                   "Samples of exr frames: half (16-bit floats, the default) or float (32-bit)")
        ->type_name("TYPE:{half,float}")
        ->group(outputs);
    app.add_option("--exr-compression", r.frames.exrCompression,
                   "Compression of exr frames: zip (lossless, the default), piz (lossless), dwaa (lossy, "
                   "smallest) or none")
        ->type_name("KIND:{zip,piz,dwaa,none}")
        ->group(outputs);
    app.add_option("--exposure", r.exposure,
                   "The density the frames, the video and the contact sheet show as full white (fully opaque "
                   "with --alpha): a positive number (default 1: the density as it is), target (the level the "
                   "solver holds the target at, the 99th percentile of its cells: the formed shape shows "
                   "opaque) or auto (target where the run forms the target: --gathering sharp or --arrive; "
                   "1 otherwise)")
        ->type_name("LEVEL:{target,auto,NUMBER}")
        ->group(outputs);
    app.add_flag("--overwrite", r.overwrite,
                 "Replace the frames an earlier run left in the --out folder instead of refusing to start (they "
                 "are moved aside, and deleted once this run has gone through)")
        ->group(outputs);
    pathOption(app, "--video", r.videoPath,
               "Video of the frames in the colour of --color: .mp4 (H.264), .webm (VP9) or .mov (ProRes 4444), "
               "these two with the alpha of --alpha, or .gif; needs ffmpeg",
               "FILE", outputs);
    app.add_option("--fps", r.fps, "Frames per second of the video and in the header of exr frames (1 to 240)")->capture_default_str()->group(outputs);
    pathOption(app, "--metrics", r.metricsPath,
               "CSV table per frame: step, mass, min, max, L1 and L2 distance to the target "
               "(relative to the target; see docs/outputs.md); also writes the plot NAME-plot.png beside it",
               "FILE", outputs);
    pathOption(app, "--plot", r.plotPath, "Plot of the distance to the target against the step (.png or .svg)",
               "FILE", outputs);
    pathOption(app, "--contact-sheet", r.sheetPath,
               "PNG with the source, the target and four frames side by side, with their steps", "FILE", outputs);
    pathOption(app, "--dump-density", r.dumpPath,
               "After the last step, the (N+2)^2 densities as little-endian doubles; a name ending in .npy "
               "gives the N x N interior as a NumPy float64 array, top row first",
               "FILE", outputs);
    pathOption(app, "--save-scene", r.saveScenePath,
               "The resolved scene (TOML): every value in force and the pictures with their SHA-256; "
               "--config on it runs the same again, to the bit", "FILE", outputs);
}

// Returns nothing on success. On failure the plan may already be partly filled, with a size or a
// filter for example, so it must not be used when a message comes back.
std::optional<std::string> checkOutputOptions(const RenderRequest& request, OutputsPlan& o) {
    // Tested first because framesOfRun below is given this value and should get an interval of at
    // least one step.
    if (request.every < 1) return "--every must be 1 or more (got " + std::to_string(request.every) + ").";
    // r.size carries a default that the help shows, so its text alone does not tell whether the
    // user chose it; sizeGiven passes that on, because with a grid a size not given is worked out
    // from the grid's proportion.
    if (request.grid) {
        // Frames of a W x H grid keep its proportion, so that cells stay square.
        if (auto why = gridFrameSize(request.size, request.sizeGiven, *request.grid, o.width, o.height, request.letterbox))
            return why;
        letterboxArea(*request.grid, o.width, o.height, o.areaWidth, o.areaHeight);
        // An area as large as the whole frame means there are no bars, and the plan writes that as
        // 0 by 0. For a 1024x512 frame, an area of 1024x512 becomes 0x0, while one of 1024x500 is
        // kept.
        if (o.areaWidth == o.width && o.areaHeight == o.height) o.areaWidth = o.areaHeight = 0;
    } else if (!parseFrameSize(request.size, o.width, o.height)) {
        return "--size must be WxH with each side 1 to " + std::to_string(kMaxFrameSide) + " (got '" +
               request.size + "').";
    }
    // An empty filter means none was chosen, and the grid then decides: cubic with one, linear
    // without. The fallback to linear after parseFrameFilter covers a name it does not know, which
    // the command line's IsMember check already refuses.
    o.filter = request.filter.empty() ? (request.grid ? FrameFilter::Cubic : FrameFilter::Linear)
                                      : parseFrameFilter(request.filter).value_or(FrameFilter::Linear);
    if (request.fps < 1 || request.fps > 240) return "--fps must be 1 to 240 (got " + std::to_string(request.fps) + ").";
    const FrameOptions& f = request.frames;
    // The look (--alpha, --color) shapes a video too.
    const bool look = f.alpha || !f.colour.empty();
    // Without --out, options that shape only frame files are refused, but --alpha and --color pass
    // when there is a video to use them. So --alpha with --video a.webm is accepted, while
    // --format png16 with the same video is not. A start number of 0 equals the default and does
    // not count as given.
    if (request.framesFolder.empty() && (!f.format.empty() || !f.namePattern.empty() || f.startNumber != 0 ||
                                         !f.exrType.empty() || !f.exrCompression.empty() ||
                                         (look && request.videoPath.empty())))
        return "--format, --alpha, --color, --name, --start-number and the --exr options shape the frames of --out "
               "(--alpha and --color a --video's too); give --out.";
    // An explicit --colors off still goes with --color, since the smoke is then grey and can be
    // tinted.
    if (request.colors && *request.colors != ColourMode::Off && !f.colour.empty())
        return "--color tints grey smoke and --colors gives the smoke the pictures' own colours; give one of them.";
    if (auto why = resolveFrameWriting(f, o.frames)) return why;
    // parseExposure returns only the end of a sentence, so the option's name and the full stop are
    // added around it. The messages of gridFrameSize and resolveFrameWriting are passed on as they
    // are and have to be complete.
    if (!request.exposure.empty())
        if (auto why = parseExposure(request.exposure, o.exposure)) return "--exposure " + *why + ".";
    if (!request.videoPath.empty() && !videoFormatOf(request.videoPath))
        return "--video must name an .mp4, .webm, .mov or .gif file (got '" + request.videoPath + "').";
    // A plot named by the user wins over the one placed beside the metrics table. The extension
    // test below looks at the resulting path, so it covers both cases.
    o.plotPath = request.plotPath.empty() ? plotBesideMetrics(request.metricsPath) : request.plotPath;
    if (!o.plotPath.empty() && extensionOf(o.plotPath) != ".png" && extensionOf(o.plotPath) != ".svg")
        return "--plot must name a .png or an .svg file (got '" + o.plotPath + "').";
    // Counted by the rule of --every, 100 steps with a frame every 30 give steps 0, 30, 60, 90 and
    // 100, so five frames. The count is unsigned because step 0 adds one: the largest long long of
    // steps, with a frame at each, gives one frame more than a long long holds. It is cut to that
    // maximum before the cast, which could otherwise turn it negative.
    const unsigned long long frames = framesOfRun(request.steps, request.every);
    o.frameCount = static_cast<long long>(
        std::min<unsigned long long>(frames, static_cast<unsigned long long>(std::numeric_limits<long long>::max())));
    // The limit comes from the numbers in the file names, so it applies only with --out; a run
    // that makes just a video is not held to it. It uses the uncut count, so the message gives the
    // true number.
    if (!request.framesFolder.empty() && frames > static_cast<unsigned long long>(kMaxFrames))
        return "the run would write " + std::to_string(frames) + " frames; at most " +
               std::to_string(kMaxFrames) + " fit the frame names (raise --every).";
    o.framesFolder = request.framesFolder;
    o.videoPath = request.videoPath;
    o.metricsPath = request.metricsPath;
    o.sheetPath = request.sheetPath;
    o.dumpPath = request.dumpPath;
    o.steps = request.steps;
    o.every = request.every;
    o.fps = request.fps;
    o.alphaAsked = request.frames.alpha;
    o.firstOrder = request.firstOrder;
    // The colour flag is taken from the resolved modes, not from request.colors, so this line has
    // to come before it.
    o.modes = sharpOptions(request);
    o.colour = o.modes.colour != ColourMode::Off;
    // Both flags read paths already copied into the plan, so they stay below those lines. The
    // contact sheet does not count towards wantsPictures. A plot alone does set wantsMetrics, even
    // with no table to write, because it is drawn from the same distances to the target.
    o.wantsPictures = !o.framesFolder.empty() || !o.videoPath.empty();
    o.wantsMetrics = !o.metricsPath.empty() || !o.plotPath.empty();
    return std::nullopt;
}

}  // namespace nebrix::cli
