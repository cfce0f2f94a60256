#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace kesto::codecs {

// Error handling for one libjpeg call sequence that must fail quietly: a
// fatal error may not return into the library, so it jumps back to the
// setjmp(jump) of the function that started the work; warnings are dropped.
// That function keeps nothing with a destructor alive across the setjmp.
struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;

    // The manager for the struct's `err` field.
    jpeg_error_mgr* manager() {
        jpeg_std_error(&base);
        base.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); };
        base.emit_message = [](j_common_ptr, int) {};
        return &base;
    }
};

} // namespace kesto::codecs
