/*
 * Reads an icon file with a bounded, non-blocking read and decodes PNG bytes through cairo into an
 * ARGB32 Bitmap that owns its pixels. decodePng checks the signature and the IHDR dimensions
 * itself before cairo sees the bytes, then feeds them to cairo from memory through readChunk.
 * loadIcon gives null for anything that is not a nonempty regular file within kMaxBytes and
 * otherwise defers to decodePng.
 */
#include "TarvonaWidget/IconImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cairo.h>

#include "Foundation/FileDescriptor.h"

namespace tarvona::widget {

namespace {

constexpr size_t kMaxBytes = 1 << 20;
constexpr uint32_t kMaxSide = 1024;

struct Reader {
    std::string_view bytes;
    size_t offset = 0;
};

cairo_status_t readChunk(void* closure, unsigned char* data, unsigned int length)
{
    auto* r = static_cast<Reader*>(closure);
    // A request past the end fails the decode rather than reading beyond the bytes; offset only
    // grows by lengths checked here, so size minus offset never wraps.
    if (r->bytes.size() - r->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes.data() + r->offset, length);
    r->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

uint32_t bigEndian32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

} // namespace

std::shared_ptr<const Bitmap> decodePng(std::string_view bytes)
{
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Signature, then the IHDR chunk with the image's width and height.
    if (bytes.size() < 24 || bytes.size() > kMaxBytes || std::memcmp(bytes.data(), kSignature, 8) != 0
        || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return nullptr;
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    // After the 8-byte signature come IHDR's 4-byte length and 4-byte type (checked at 12), so the
    // width sits at 16 and the height at 20; hence 24 bytes at least.
    const uint32_t w = bigEndian32(u + 16), h = bigEndian32(u + 20);
    // Checked before cairo allocates anything: 1024 × 1024 pixels is at most 4 MiB of ARGB32.
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return nullptr;

    Reader reader{bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readChunk, &reader);
    std::shared_ptr<Bitmap> out;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        out = std::make_shared<Bitmap>();
        out->width = cairo_image_surface_get_width(surface);
        out->height = cairo_image_surface_get_height(surface);
        // Always ARGB32, whatever the PNG's own format, so the renderer has one layout.
        out->stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, out->width);
        // Zero-filled so pixels the PNG leaves transparent stay transparent after the paint below.
        out->data.assign(static_cast<size_t>(out->stride) * static_cast<size_t>(out->height), 0);
        // This surface only borrows out->data and is destroyed before returning; the pixels stay
        // with the Bitmap.
        cairo_surface_t* target = cairo_image_surface_create_for_data(out->data.data(), CAIRO_FORMAT_ARGB32,
                                                                      out->width, out->height, out->stride);
        cairo_t* cr = cairo_create(target);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
    }
    cairo_surface_destroy(surface);
    return out;
}

std::shared_ptr<const Bitmap> loadIcon(const std::filesystem::path& file)
{
    // Non-blocking open: a FIFO in the icons folder must not hang the widget.
    std::string bytes;
    {
        const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd) return nullptr;
        struct stat st {};
        // A directory, FIFO, device, empty or oversized file leaves bytes empty, which gives null.
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<size_t>(st.st_size) <= kMaxBytes) {
            bytes.resize(static_cast<size_t>(st.st_size));
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
                // EINTR retries; an error or early end of file stops the loop, and the resize
                // keeps only what arrived, so a file that shrank after fstat is judged by
                // decodePng on its shorter bytes.
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            bytes.resize(done);
        }
    }
    return bytes.empty() ? nullptr : decodePng(bytes);
}

} // namespace tarvona::widget
