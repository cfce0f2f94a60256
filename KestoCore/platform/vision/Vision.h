#pragma once

#include "KestoCore/base/Geometry.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The machine's vision services, built on dlib (frontal faces and their
// landmarks) and OpenCV (the face detection network, the person segmentation
// networks, saliency, edges, statistics).
// Every function takes an 8-bit RGB picture (rows from the top, see Bitmap.h)
// and answers in normalised picture coordinates: 0...1 across width and
// height, origin at the bottom-left corner, y up. None of them throws; a
// detector that cannot run (missing model, picture too small) finds nothing.
//
// The models are loaded once per process, on first use, behind a thread-safe
// one-time initialisation; preload() does it ahead of time on a background
// queue so the first analysis does not pay for it. All functions may run on
// several threads at once.
namespace kesto::vision {

// One landmark region: its points normalised to the face's bounding box
// (0...1 across the box, y up), in the model's order.
using LandmarkRegion = std::vector<Point>;

struct FaceObservation {
    Rect boundingBox;  // normalised, y up
    double confidence = 0;
    // Present only when landmarks were asked for and the model is available.
    std::optional<LandmarkRegion> leftEye;   // the eye on the picture's left
    std::optional<LandmarkRegion> rightEye;  // the eye on the picture's right
    std::optional<LandmarkRegion> innerLips;
    std::optional<LandmarkRegion> outerLips;
};

struct Classification {
    std::string identifier;
    double confidence = 0; // 0...1
};

// Loads every model now (face detector, landmark model, segmentation
// networks) and sets the face networks up for their input sizes by running
// each once. Safe to call any number of times from any thread. Without
// landmarks, the landmark model (the largest, and needed only once a face
// is found) still loads on first use.
void preload(bool landmarks = true);

// Loads only what finding people needs (the face detectors and networks, the
// segmentation networks): not the colour tables that only the search for a
// salient subject reads. The face networks are not run ahead: a search of
// one photo runs most of them once, and often only around one figure, so a
// run ahead would double the work it saves.
void preloadPeople();

// Lets go of the model instances no analysis is using beyond `keep` of each
// kind: parallel searches leave several networks set up for one size, each
// holding tens of megabytes of scratch. The next analysis sets up what it
// lacks again.
void releaseIdleModels(size_t keep);

// The folder that holds the networks: $ORVANE_RESOURCES/Models when that
// variable is set, else the build's resources folder.
std::filesystem::path modelsFolder();

// ---- faces -----------------------------------------------------------------

// Faces, best first: frontal faces from the shape detector (a weak match
// only when the learned detector sees a face there too), then the faces
// that only the learned detector finds (turned, partly covered or small
// faces). Faces from about 30 pixels are found in small photos and from about
// 40 pixels at 1536 pixels. Without the learned detector's model, the frontal
// faces alone. A face needs a person around it in the person segmentation
// (when that network is at hand), which printed faces and animals lack.
std::vector<FaceObservation> detectFaces(const cv::Mat& rgb);

// Adds the landmark regions to faces found by detectFaces in the same picture.
void addLandmarks(const cv::Mat& rgb, std::vector<FaceObservation>& faces);

// The face detectors as jobs that can run side by side: jobCount() pieces of
// work over one prepared picture; run(i) for each i (on any thread, each at
// most once), then faces() merges them. Given the picture's person mask
// (personMask; any size, 255 on people), faces with no person at them are
// left out; an empty mask leaves that test out.
//
// A caller that needs only the faces whose middle lies in one part of the
// picture names it as `focus` (pixels of the picture; empty: everywhere): the
// search then reads only as much around it as the windows that can hold such
// a face, and their neighbours that may outscore them, reach. Those faces come
// out as the whole search finds them; faces elsewhere may be missed.
class FaceSearch {
public:
    explicit FaceSearch(const cv::Mat& rgb, const cv::Rect& focus = cv::Rect());
    int jobCount() const { return int(jobs_.size()); }
    void run(int job);
    std::vector<FaceObservation> faces(const cv::Mat& personMask = cv::Mat()) const;

    // A face of the learned detector: its score (0...1) and box in pixels of
    // the picture.
    struct Candidate {
        double score = 0;
        cv::Rect2d box;
    };

private:
    struct Job {
        int level = 0;       // index into levels_, or into netLevels_ for the network
        bool network = false;
        cv::Rect area;       // part of that level's picture to search
        std::vector<std::pair<double, cv::Rect>> found; // score, box in grey pixels
        std::vector<Candidate> candidates;              // the network's
        bool networkRead = false;                       // the network ran on this job's area
    };
    void runNetwork(Job& job);
    cv::Mat rgb_;    // the picture itself, for a closer look at a face's person
    cv::Mat grey_;
    cv::Mat colour_; // the picture in YCrCb, for the skin test
    std::vector<cv::Mat> levels_; // the picture at scales (5/6)^k
    std::vector<double> scales_;
    std::vector<cv::Mat> netLevels_; // the network's input (RGB, -1...1, NHWC) at halving scales
    std::vector<double> netScales_;
    std::vector<Job> jobs_;
};

// ---- people ----------------------------------------------------------------

// The person probability mask of the segmentation network (8-bit, 255 on
// people) at the network's resolution, refined to follow the picture's edges
// at up to 512 pixels on the long side. The square network serves square and
// upright pictures, the wide one wide pictures. Nothing when the network is
// missing or cannot run.
std::optional<cv::Mat> personMask(const cv::Mat& rgb);

// The people in a photo from the person mask and the faces (normalised):
// every face is a person, and the mask keeps only the figures that hold a
// face, since the network also marks other things close to the camera.
struct People {
    int count = 0;
    cv::Mat mask; // 8-bit, empty when no figure holds a face
};
People people(const cv::Mat& personMask, const std::vector<Rect>& faces);

// A mask made at a lower resolution (8-bit, any size) brought up to the
// picture's size along the picture's own edges: a fast guided filter, whose
// coefficients are fitted at the mask's resolution and applied to the
// full-resolution picture, so the mask's borders land on the picture's
// edges instead of staying as soft as the mask was coarse. A mask already at
// the picture's size comes back as it is.
cv::Mat upsampleMask(const cv::Mat& mask8, const cv::Mat& rgb);

// ---- subject ---------------------------------------------------------------

// A salient-object mask (8-bit, 255 on the object) at the picture's size:
// what stands out against the picture's border colours, refined by GrabCut.
// Nothing when nothing stands out (blank, noisy or evenly busy pictures).
std::optional<cv::Mat> salientObjectMask(const cv::Mat& rgb);

// ---- scene -----------------------------------------------------------------

// The tilt of the horizon in radians, counter-clockwise positive with y up (a
// horizon that rises to the right is positive): the length-weighted consensus
// of long, nearly level straight edges. Nothing when there is no such line.
std::optional<double> horizonAngle(const cv::Mat& rgb);

// The same line with where it crosses the picture's middle column, as a
// share of the height from the top (0 top, 1 bottom).
struct HorizonLine {
    double angle = 0;  // radians, as horizonAngle
    double middle = 0; // share of the height from the top at the middle column
    // Measured in the picture along the line by horizonLine (a line made by
    // hand keeps the defaults): the share of the columns in which the
    // strongest step across the line lies on it, within two pixels of the
    // 640-px copy; and the texture of a band just below it over that of the
    // ground further down.
    double straight = 1;
    double calmBelow = 0;
};
// Given the sky mask (1 = sky, rows from the top, any size), only a line
// that agrees with it (horizonAgreesWithSky) is taken, the strongest such.
std::optional<HorizonLine> horizonLine(const cv::Mat& rgb, const cv::Mat& sky = cv::Mat());

// A horizon found without the sky: the longest straight line of the line
// segment detector's pieces, crossing most of the frame from side to side
// and parting two regions of different colour, measured by the picture's
// step along it where the step follows it across the frame, that the
// direction of the scene's long level edges as a whole bears out within
// half a degree, and that no other long line runs parallel to at another
// height, and that the picture a third of a stop darker and a third of a
// stop brighter shows as well. Nothing where there is no such line (or more
// than one).
std::optional<HorizonLine> levelLine(const cv::Mat& rgb);
// levelLine in three parts, for running side by side: the line of the
// picture as if exposed `stops` differently (without the check across
// exposures; away from 0 also without the scene's direction, which is read
// at the photo's own exposure), and the line at 0 kept only when the lines at -kLevelLineStops
// and +kLevelLineStops agree with it.
constexpr double kLevelLineStops = 0.3;
std::optional<HorizonLine> levelLineExposed(const cv::Mat& rgb, double stops);
std::optional<HorizonLine> heldLevelLine(const std::optional<HorizonLine>& line,
                                         const std::optional<HorizonLine>& darker,
                                         const std::optional<HorizonLine>& brighter);

// Whether a horizon line is borne out by the sky mask (1 = sky, rows from
// the top, any size): open sky lies above it across nearly all the frame,
// reaching down to it (nearer than the ground below it is deep), and next to
// no sky lies below it; it is tilted by at most 6 degrees; and the picture's
// step lies on it across two thirds of the frame or more (`straight`).
// A line that a cloud's lower edge, a ceiling, a shelf, a road's marking in
// front of the camera, a roof's edge or the top of a treeline gives fails
// one of these.
bool horizonAgreesWithSky(const HorizonLine& line, const cv::Mat& skyMask);

// The measures behind that decision, each a share: of the columns the line
// crosses inside the frame; of those with sky above the line; of those in
// which that sky comes down to near the line (within an eighth of the height
// and half the depth of the picture below the line); of the mask below it.
struct HorizonEvidence {
    double crossed = 0, skyOver = 0, reaching = 0, skyUnder = 1;
};
HorizonEvidence horizonEvidence(const HorizonLine& line, const cv::Mat& skyMask);

// Whether the picture just below a horizon line (on a 640-px copy, a band a
// fifteenth of the height deep) is busier than just above it: a sea or land
// below, not the smooth sky under a cloud's edge.
bool busierBelow(const cv::Mat& rgb, const HorizonLine& line);

// The part of the picture inside a plain frame (a border of one colour a few
// pixels wide on at least three sides, as on a scanned print or an exported
// picture), or the whole picture when it has none.
cv::Rect pictureInsideFrame(const cv::Mat& rgb);

// Scene labels of our own classifier: "sky" (confidence that open sky shows),
// "outdoor", "ground" (the outdoor score without sky). `skyRegion` is the
// sky finder's raster when the caller has it (1 = sky), one of its cues;
// `faces` are the normalised face boxes; `horizon` is what horizonAngle
// found in the same picture, if the caller has looked. `sceneSky`, when
// given, receives the sky region the score read (1 = sky, rows from the top)
// over the whole picture on a coarse grid.
std::vector<Classification> classifyScene(const cv::Mat& rgb, const cv::Mat& skyRegion,
                                          const std::vector<Rect>& faces,
                                          std::optional<double> horizon = std::nullopt,
                                          cv::Mat* sceneSky = nullptr);

// While one lives, every classifyScene call on its thread stores the measures
// of the sky region and the factors of the sky score in it (the last call's),
// by name: for finding which cue moves a decision between two copies of one
// photo.
class SceneCueRecorder {
public:
    SceneCueRecorder();
    ~SceneCueRecorder();
    SceneCueRecorder(const SceneCueRecorder&) = delete;
    SceneCueRecorder& operator=(const SceneCueRecorder&) = delete;
    const std::vector<std::pair<std::string, double>>& cues() const { return cues_; }

private:
    std::vector<std::pair<std::string, double>> cues_;
    std::vector<std::pair<std::string, double>>* previous_;
};

} // namespace kesto::vision
