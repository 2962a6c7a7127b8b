/*
 * Reads and writes PNG files as pictures of 8-bit RGBA pixels, four bytes each, rows packed
 * without padding. Errors inside libpng come back by a long jump to the setjmp in the running
 * function, which then cleans up and returns false with a message. Writing fills a temporary file
 * beside the target and renames it at the end. Reading fills a local picture and hands it over at
 * the end, so a failed read leaves the caller's picture as it was.
 */
#include "platform/render/picture.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace kelm {
namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// libpng requires that an error handler does not return, so this one stores the message in the
// string given at creation and jumps back to the setjmp of the caller.
void onPngError(png_structp png, png_const_charp msg) {
    auto* err = static_cast<std::string*>(png_get_error_ptr(png));
    if (err) *err = msg ? msg : "PNG error";
    png_longjmp(png, 1);
}
// An empty handler drops warnings; with none given, libpng would print them to stderr.
void onPngWarning(png_structp, png_const_charp) {}

void setErr(std::string* err, std::string msg) {
    if (err) *err = std::move(msg);
}

}  // namespace

Color Picture::pixel(int x, int y) const {
    // Coordinates outside the picture yield the clear colour, so callers may sample past the edge.
    // Inside, with width 10, pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
    if (x < 0 || y < 0 || x >= width || y >= height) return Color::clear();
    const std::uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

bool writePng(const std::string& path, const Picture& image, std::string* err) {
    // The byte count must match exactly, because libpng later reads through bare row pointers into
    // this buffer.
    if (image.empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        setErr(err, "no picture to write");
        return false;
    }
    // Same directory as the target, so the final rename stays within one file system.
    const std::string tmp = path + ".part";
    File f(std::fopen(tmp.c_str(), "wb"));
    if (!f) {
        setErr(err, "cannot write " + path + ": " + std::strerror(errno));
        return false;
    }
    std::string pngErr;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &pngErr, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        setErr(err, "out of memory");
        return false;
    }
    // Declared before setjmp, so a jump out of libpng does not skip its destructor.
    std::vector<png_bytep> rows(image.height);
    // Volatile, because it changes between setjmp and a possible jump; an ordinary local would
    // then have an indeterminate value.
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f.get());
        png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        for (int y = 0; y < image.height; ++y)
            rows[y] = const_cast<png_bytep>(&image.rgba[static_cast<size_t>(y) * image.width * 4]);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // Buffered output may not have reached the disk yet; flushing brings a full disk to light
    // before the rename.
    if (ok && (std::fflush(f.get()) != 0 || std::ferror(f.get()))) {
        pngErr = std::string("write failed: ") + std::strerror(errno);
        ok = false;
    }
    // Released from the smart pointer, since its deleter would discard the result of fclose, which
    // can still report a failed write.
    FILE* raw = f.release();
    if (std::fclose(raw) != 0 && ok) {
        pngErr = std::string("write failed: ") + std::strerror(errno);
        ok = false;
    }
    std::error_code ec;
    if (!ok) {
        std::filesystem::remove(tmp, ec);
        setErr(err, "cannot write " + path + ": " + pngErr);
        return false;
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        setErr(err, "cannot write " + path + ": " + ec.message());
        return false;
    }
    return true;
}

bool readPng(const std::string& path, Picture& out, std::string* err) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        setErr(err, "cannot read " + path + ": " + std::strerror(errno));
        return false;
    }
    std::string pngErr;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &pngErr, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        setErr(err, "out of memory");
        return false;
    }
    Picture img;
    std::vector<png_bytep> rows;
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f.get());
        png_read_info(png, info);
        // These four conversions bring palette, grey, 16-bit and alpha-less images to one layout:
        // 8-bit RGBA, with opaque alpha where the file has none.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
        // Makes the info structure describe the converted rows; the row size checked below would
        // otherwise be that of the file.
        png_read_update_info(png, info);
        img.width = static_cast<int>(png_get_image_width(png, info));
        img.height = static_cast<int>(png_get_image_height(png, info));
        if (png_get_rowbytes(png, info) != static_cast<size_t>(img.width) * 4)
            png_error(png, "unexpected pixel layout");
        img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
        rows.resize(img.height);
        for (int y = 0; y < img.height; ++y)
            rows[y] = &img.rgba[static_cast<size_t>(y) * img.width * 4];
        png_read_image(png, rows.data());
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        setErr(err, "cannot read " + path + ": " + pngErr);
        return false;
    }
    out = std::move(img);
    return true;
}

}  // namespace kelm
