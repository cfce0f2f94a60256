#pragma once

// Internal to the vision layer: the loaded models, each built once per
// process. Detectors and networks that keep scratch state while they run are
// handed out from small pools, one instance per concurrent caller.

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <opencv2/dnn.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kesto::vision::models {

// Drops the idle instances of every pool beyond `keep` each (see
// vision::releaseIdleModels).
void trimPools(size_t keep);
// Every pool is listed for trimPools while it lives.
int registerPool(std::function<void(size_t keep)> trim);
void unregisterPool(int id);

// A pool of instances made by `make`; lease() lends one out and takes it back
// when the lease ends.
template <class T>
class Pool {
public:
    explicit Pool(std::function<std::unique_ptr<T>()> make)
        : make_(std::move(make)), id_(registerPool([this](size_t keep) { trim(keep); })) {}
    ~Pool() { unregisterPool(id_); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    class Lease {
    public:
        Lease(Pool* pool, std::unique_ptr<T> item) : pool_(pool), item_(std::move(item)) {}
        Lease(Lease&&) = default;
        ~Lease() {
            if (item_) pool_->giveBack(std::move(item_));
        }
        T* get() const { return item_.get(); }
        T& operator*() const { return *item_; }
        explicit operator bool() const { return bool(item_); }

    private:
        Pool* pool_;
        std::unique_ptr<T> item_;
    };

    // Drops idle instances beyond `keep` (outside the lock: a network takes
    // a while to free).
    void trim(size_t keep) {
        std::vector<std::unique_ptr<T>> gone;
        std::lock_guard lock(mutex_);
        while (free_.size() > keep) {
            gone.push_back(std::move(free_.back()));
            free_.pop_back();
        }
    }

    Lease lease() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                auto item = std::move(free_.back());
                free_.pop_back();
                return Lease(this, std::move(item));
            }
        }
        return Lease(this, make_());
    }

private:
    void giveBack(std::unique_ptr<T> item) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(item));
    }

    std::function<std::unique_ptr<T>()> make_;
    int id_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> free_;
};

using FaceDetector = dlib::frontal_face_detector;

// The frontal detector stored plainly (dlib's serialization) among the models;
// none when the file is missing, damaged or holds another detector.
inline constexpr const char* kFaceDetectorFile = "frontal_face_detector.dat";
std::optional<FaceDetector> storedFaceDetector(const std::filesystem::path& path);

// Face detectors searching every pyramid level (levels = 0), or only the
// picture they are given (levels = 1), which finds faces of about 80 pixels.
Pool<FaceDetector>& faceDetectors(int levels);

// The 68-point landmark model, or nullptr when its file is missing or broken.
const dlib::shape_predictor* landmarkModel();

// OpenCV fills its colour-conversion tables on first use without a lock: two
// first analyses at once each build them and one copy is lost. Building them
// here, once, before any conversion to Lab avoids that.
void prepareColourConversions();

// The segmentation networks; a lease is empty when the model file is missing
// or does not load.
enum class Segmenter { square, wide };
Pool<cv::dnn::Net>& segmentationNets(Segmenter kind);

// ---- learned face detector ----------------------------------------------
// The face network (fully convolutional, so it reads a square picture of any
// side that is a multiple of 16), one pool per side: a network set up for one
// input size takes far longer (over half a second) to set itself up again
// for another than to run, so each pooled network only ever sees one size. A
// lease is empty when the model file is missing or does not load.
Pool<cv::dnn::Net>& faceNets(int side);

// The input sides the face search feeds the face network.
const std::vector<int>& faceNetSides();

// Sets up one face network of each side (a first run on a blank picture).
void warmFaceNets();

} // namespace kesto::vision::models
