#include "JpegWriter.h"

#include <QImage>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace artwork {

namespace {

// libjpeg reports errors by calling error_exit, which must not return; a
// longjmp back into encodeJpeg is the library's documented way out.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

[[noreturn]] void leave(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->escape, 1);
}

// Everything libjpeg touches lives here, outside the frame that calls
// setjmp, so nothing is left indeterminate after a longjmp.
struct Session {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    bool created = false;

    Session()
    {
        info.err = jpeg_std_error(&errors.base);
        errors.base.error_exit = leave;
    }
    ~Session()
    {
        if (created)
            jpeg_destroy_compress(&info);
        std::free(buffer);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
};

bool compress(Session &s, const QImage &rgb, int quality)
{
    if (setjmp(s.errors.escape))
        return false;
    jpeg_create_compress(&s.info);
    s.created = true;
    jpeg_mem_dest(&s.info, &s.buffer, &s.size);
    s.info.image_width = JDIMENSION(rgb.width());
    s.info.image_height = JDIMENSION(rgb.height());
    s.info.input_components = 3;
    s.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s.info);
    jpeg_set_quality(&s.info, quality, TRUE);
    s.info.optimize_coding = TRUE;
    for (int c = 0; c < 3; ++c) {
        s.info.comp_info[c].h_samp_factor = 1;
        s.info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&s.info, TRUE);
    while (s.info.next_scanline < s.info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(s.info.next_scanline)));
        jpeg_write_scanlines(&s.info, &row, 1);
    }
    jpeg_finish_compress(&s.info);
    return true;
}

} // namespace

QByteArray encodeJpeg(const QImage &picture, int quality)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    Session session;
    if (!compress(session, rgb, quality))
        throw std::runtime_error("JPEG compression failed");
    return QByteArray(reinterpret_cast<const char *>(session.buffer), qsizetype(session.size));
}

} // namespace artwork
