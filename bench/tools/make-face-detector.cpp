// Writes dlib's frontal face detector in its plain serialized form, the file
// the analysis loads instead of unpacking the library's compressed copy:
//   make-face-detector Resources/Models/frontal_face_detector.dat
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/serialize.h>

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make-face-detector OUT\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    dlib::serialize(dlib::get_frontal_face_detector(), out);
    out.close();
    if (!out) {
        std::cerr << "make-face-detector: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
