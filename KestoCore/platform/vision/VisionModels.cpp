#include "KestoCore/platform/vision/VisionModels.h"

#include "KestoCore/platform/vision/Vision.h"

#include <dlib/serialize.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace kesto::vision {

namespace {

constexpr const char* kLandmarkModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

// The detector is built only once; every pooled detector is a copy of this
// one (copying is cheap, building is not). The library keeps its detector as
// compressed text that takes over half a second of one core to unpack, on
// the path of every export that analyses; the same detector stored plainly
// among the models reads in a few milliseconds. A missing, damaged or
// foreign file falls back to unpacking.
const models::FaceDetector& prototypeDetector() {
    static const models::FaceDetector detector = [] {
        if (auto stored = models::storedFaceDetector(modelsFolder() / models::kFaceDetectorFile)) return *stored;
        return dlib::get_frontal_face_detector();
    }();
    return detector;
}

std::vector<unsigned char> readBytes(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > (64u << 20)) return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) return {};
    return bytes;
}

// Every pooled network of one file is parsed from the same bytes; an empty or
// unreadable file gives no network, which callers treat as the model missing.
std::function<std::unique_ptr<cv::dnn::Net>()>
onnxNetMaker(std::shared_ptr<const std::vector<unsigned char>> bytes) {
    return [bytes = std::move(bytes)]() -> std::unique_ptr<cv::dnn::Net> {
        if (bytes->empty()) return nullptr;
        try {
            auto net = std::make_unique<cv::dnn::Net>(cv::dnn::readNetFromONNX(*bytes));
            if (net->empty()) return nullptr;
            net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
            return net;
        } catch (const cv::Exception&) {
            return nullptr;
        }
    };
}

} // namespace

std::filesystem::path modelsFolder() {
    const char* resources = std::getenv("ORVANE_RESOURCES");
    const std::filesystem::path folder = resources && *resources ? resources : ORVANE_RESOURCES_DIR;
    return folder / "Models";
}

namespace models {

std::optional<FaceDetector> storedFaceDetector(const std::filesystem::path& path) {
    const std::vector<unsigned char> bytes = readBytes(path);
    if (bytes.empty()) return std::nullopt;
    try {
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        FaceDetector detector;
        dlib::deserialize(detector, in);
        // A file of another detector would deserialize too; the frontal one
        // has five windows (front, left, right, and turned both ways).
        if (detector.num_detectors() != 5) return std::nullopt;
        return detector;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {
struct PoolList {
    std::mutex mutex;
    int next = 0;
    std::map<int, std::function<void(size_t)>> trims;
};
PoolList& poolList() {
    static auto* list = new PoolList(); // outlives the static pools that leave it at exit
    return *list;
}
} // namespace

int registerPool(std::function<void(size_t keep)> trim) {
    PoolList& list = poolList();
    std::lock_guard lock(list.mutex);
    list.trims.emplace(list.next, std::move(trim));
    return list.next++;
}

void unregisterPool(int id) {
    PoolList& list = poolList();
    std::lock_guard lock(list.mutex);
    list.trims.erase(id);
}

void trimPools(size_t keep) {
    // Under the list's lock, so that no pool goes away while it is trimmed
    // (a pool's own lock is taken inside, never the other way round).
    PoolList& list = poolList();
    std::lock_guard lock(list.mutex);
    for (const auto& [id, trim] : list.trims) trim(keep);
}

Pool<FaceDetector>& faceDetectors(int levels) {
    static Pool<FaceDetector> all([] { return std::make_unique<FaceDetector>(prototypeDetector()); });
    static Pool<FaceDetector> singleLevel([] {
        const FaceDetector& full = prototypeDetector();
        FaceDetector::image_scanner_type scanner;
        scanner.copy_configuration(full.get_scanner());
        scanner.set_max_pyramid_levels(1);
        std::vector<FaceDetector::feature_vector_type> weights;
        for (unsigned long i = 0; i < full.num_detectors(); ++i) weights.push_back(full.get_w(i));
        return std::make_unique<FaceDetector>(scanner, full.get_overlap_tester(), weights);
    });
    return levels > 0 ? singleLevel : all;
}

const dlib::shape_predictor* landmarkModel() {
    static const std::unique_ptr<dlib::shape_predictor> model = []() -> std::unique_ptr<dlib::shape_predictor> {
        try {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(kLandmarkModel, ec)) return nullptr;
            auto predictor = std::make_unique<dlib::shape_predictor>();
            dlib::deserialize(kLandmarkModel) >> *predictor;
            if (predictor->num_parts() != 68) return nullptr;
            return predictor;
        } catch (...) {
            return nullptr;
        }
    }();
    return model.get();
}

Pool<cv::dnn::Net>& segmentationNets(Segmenter kind) {
    // One pool per model file address, so pointing the resources elsewhere
    // (tests do) takes effect; the file is read once per address and every
    // pooled network is parsed from the same bytes.
    const std::filesystem::path path =
        modelsFolder() / (kind == Segmenter::wide ? "selfie_landscape.onnx" : "selfie.onnx");
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Pool<cv::dnn::Net>>> pools;
    std::lock_guard lock(mutex);
    auto& pool = pools[path.string()];
    if (!pool) {
        auto bytes = std::make_shared<const std::vector<unsigned char>>(readBytes(path));
        pool = std::make_unique<Pool<cv::dnn::Net>>(onnxNetMaker(bytes));
    }
    return *pool;
}

// ---- learned face detector ----------------------------------------------

Pool<cv::dnn::Net>& faceNets(int side) {
    // As the segmentation networks: one pool per file address (and here per
    // input side), the file read once, every pooled network parsed from the
    // same bytes.
    const std::filesystem::path path = modelsFolder() / "face_detection_front.onnx";
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const std::vector<unsigned char>>> files;
    static std::map<std::pair<std::string, int>, std::unique_ptr<Pool<cv::dnn::Net>>> pools;
    std::lock_guard lock(mutex);
    auto& pool = pools[{path.string(), side}];
    if (!pool) {
        auto& bytes = files[path.string()];
        if (!bytes) bytes = std::make_shared<const std::vector<unsigned char>>(readBytes(path));
        pool = std::make_unique<Pool<cv::dnn::Net>>(onnxNetMaker(bytes));
    }
    return *pool;
}

const std::vector<int>& faceNetSides() {
    static const std::vector<int> sides{480, 432, 224, 112};
    return sides;
}

// Runs every face network once on its own size, so that the first analysis
// does not pay for setting them up; once per model file.
void warmFaceNets() {
    {
        static std::mutex mutex;
        static std::set<std::string> warmed;
        std::lock_guard lock(mutex);
        if (!warmed.insert((modelsFolder() / "face_detection_front.onnx").string()).second) return;
    }
    for (int side : faceNetSides()) {
        auto net = faceNets(side).lease();
        if (!net) return;
        try {
            const int shape[4] = {1, side, side, 3};
            net.get()->setInput(cv::Mat(4, shape, CV_32F, cv::Scalar(0)));
            std::vector<cv::Mat> outputs;
            net.get()->forward(outputs, net.get()->getUnconnectedOutLayersNames());
        } catch (const cv::Exception&) {
            return;
        }
    }
}

// ---- end of the learned face detector -----------------------------------

void prepareColourConversions() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::Mat tiny(4, 4, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5)), lab;
        cv::cvtColor(tiny, lab, cv::COLOR_RGB2Lab);
    });
}

} // namespace models

void releaseIdleModels(size_t keep) { models::trimPools(keep); }

void preload(bool landmarks) {
    models::prepareColourConversions();
    preloadPeople();
    models::warmFaceNets();
    if (landmarks) models::landmarkModel();
}

void preloadPeople() {
    models::faceDetectors(0).lease();
    models::faceDetectors(1).lease();
    models::segmentationNets(models::Segmenter::square).lease();
    models::segmentationNets(models::Segmenter::wide).lease();
}

} // namespace kesto::vision
