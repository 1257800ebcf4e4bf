/*
 * Compresses a picture to JPEG in memory with libjpeg, collecting the output in a JpegBuffer grown
 * by realloc. Library errors and buffer failures leave the library by longjmp to the setjmp in
 * compressRows, which therefore holds only plain C data. Session holds everything the callbacks
 * reach and is found again from the cinfo pointer the library passes them. CompressJpeg chooses a
 * row layout the library can read in place, runs compressRows, then turns a buffer failure or a
 * message code into an exception outside the longjmp frame.
 */
#include "output/JpegEncoder.h"

#include "output/OutputErrors.h"

#include <bit>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <jerror.h>
#include <jpeglib.h>

namespace tabulo {

JpegBuffer::~JpegBuffer()
{
    // std::free of a null pointer does nothing, so an empty or moved-from buffer needs no check.
    std::free(data_);
}

JpegBuffer::JpegBuffer(JpegBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{}

JpegBuffer& JpegBuffer::operator=(JpegBuffer&& other) noexcept
{
    // The guard keeps a self-move from freeing the buffer it would then take over.
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

bool JpegBuffer::append(const std::uint8_t* bytes, std::size_t size) noexcept
{
    if (size == 0)
        return true;
    // capacity_ - size_ is the room left; the bytes fit without growing when size is no larger.
    if (size > capacity_ - size_) {
        // Keeping size_ + size at most SIZE_MAX / 2 means the doubling below cannot wrap.
        if (size > SIZE_MAX / 2 - size_)
            return false;
        // Growth starts at 64 KiB and doubles: 60 KiB held plus 10 KiB more gives 128 KiB.
        std::size_t capacity = capacity_ ? capacity_ : 64 * 1024;
        while (capacity < size_ + size)
            capacity *= 2;
        auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, capacity));
        // A failed realloc leaves the old block in place, so the buffer keeps its contents.
        if (!grown)
            return false;
        data_ = grown;
        capacity_ = capacity;
    }
    std::memcpy(data_ + size_, bytes, size);
    size_ += size;
    return true;
}

void JpegBuffer::clear() noexcept
{
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

namespace {

constexpr std::size_t kDestinationSize = 4096;

// Everything the library's callbacks reach. Only plain C data lives here: leaving the
// library by longjmp must skip no destructor.
struct Session {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errorManager;
    jpeg_destination_mgr destination;
    std::jmp_buf escape;
    JpegBuffer* out;
    bool bufferFailed;
    JOCTET buffer[kDestinationSize];
};

Session* sessionOf(j_common_ptr cinfo)
{
    // cinfo is a member of Session and the library is only ever handed &s->cinfo, so stepping back
    // by its offset reaches the enclosing Session.
    return reinterpret_cast<Session*>(reinterpret_cast<char*>(cinfo) - offsetof(Session, cinfo));
}

Session* sessionOf(j_compress_ptr cinfo)
{
    return sessionOf(reinterpret_cast<j_common_ptr>(cinfo));
}

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    // Control resumes at the setjmp in compressRows, which then sees 1.
    std::longjmp(sessionOf(cinfo)->escape, 1);
}

// These handlers drop warnings and messages, so nothing is printed.
void ignoreMessage(j_common_ptr, int)
{}
void ignoreOutput(j_common_ptr)
{}
void formatNothing(j_common_ptr, char* buffer)
{
    buffer[0] = '\0';
}
void resetErrors(j_common_ptr cinfo)
{
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

void initDestination(j_compress_ptr cinfo)
{
    Session* s = sessionOf(cinfo);
    // The library writes into the session's own 4096-byte buffer; each full buffer goes to the
    // JpegBuffer.
    s->destination.next_output_byte = s->buffer;
    s->destination.free_in_buffer = kDestinationSize;
}

[[noreturn]] void bufferFailed(Session* s)
{
    s->bufferFailed = true;
    std::longjmp(s->escape, 1);
}

boolean emptyDestination(j_compress_ptr cinfo)
{
    Session* s = sessionOf(cinfo);
    // The library calls this with the whole buffer full, whatever free_in_buffer says.
    if (!s->out->append(s->buffer, kDestinationSize))
        bufferFailed(s);
    s->destination.next_output_byte = s->buffer;
    s->destination.free_in_buffer = kDestinationSize;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    Session* s = sessionOf(cinfo);
    // Only the used part of the last buffer is copied: 4096 minus the bytes left free.
    if (!s->out->append(s->buffer, kDestinationSize - s->destination.free_in_buffer))
        bufferFailed(s);
}

struct RowSource {
    const QImage* image;
    J_COLOR_SPACE colourSpace;
    int components;
};

// 0 on success, else the library's message code; s->bufferFailed tells a failed growth.
// Kept free of C++ objects with destructors: it is the frame longjmp returns to.
int compressRows(Session* s, const RowSource& source)
{
    j_compress_ptr cinfo = &s->cinfo;
    // jpeg_std_error fills the defaults first; the handlers are replaced before
    // jpeg_CreateCompress, so an error during creation already jumps back here.
    cinfo->err = jpeg_std_error(&s->errorManager);
    s->errorManager.error_exit = errorExit;
    s->errorManager.emit_message = ignoreMessage;
    s->errorManager.output_message = ignoreOutput;
    s->errorManager.format_message = formatNothing;
    s->errorManager.reset_error_mgr = resetErrors;
    s->destination.init_destination = initDestination;
    s->destination.empty_output_buffer = emptyDestination;
    s->destination.term_destination = termDestination;
    s->bufferFailed = false;

    // setjmp returns a second time, nonzero, after a longjmp; -1 stands for a failure that left no
    // message code, such as a failed growth.
    if (setjmp(s->escape)) {
        const int code = s->errorManager.msg_code;
        // jpeg_destroy also releases what the library allocated for a compression cut short.
        jpeg_destroy(reinterpret_cast<j_common_ptr>(cinfo));
        return code != 0 ? code : -1;
    }
    jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    cinfo->dest = &s->destination;
    cinfo->image_width = JDIMENSION(source.image->width());
    cinfo->image_height = JDIMENSION(source.image->height());
    cinfo->input_components = source.components;
    cinfo->in_color_space = source.colourSpace;
    // jpeg_set_defaults reads in_color_space, so the colour space must be set before it.
    jpeg_set_defaults(cinfo);
    // Quality 90, with the tables limited to baseline values.
    jpeg_set_quality(cinfo, 90, TRUE);
    cinfo->dct_method = JDCT_FLOAT;
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        // The library takes a non-const row pointer but only reads the samples; each call consumes
        // one row and advances next_scanline.
        JSAMPROW row = const_cast<JSAMPROW>(source.image->constScanLine(int(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy(reinterpret_cast<j_common_ptr>(cinfo));
    return 0;
}

} // namespace

void CompressJpeg(const Bitmap& picture, JpegBuffer& out)
{
    // The encoder reads the picture's rows in place where their layout allows it: RGB32 is
    // B, G, R, X in memory and RGB888 is R, G, B; the library converts either to YCbCr
    // exactly as it would the 24-bit blue-first copy. Other depths get that copy.
    QImage converted;
    RowSource source{&picture.image(), JCS_EXT_BGRX, 4};
    // RGB888 rows are R, G, B in memory and go in as they are.
    if (picture.bitsPerPixel() == 24 && picture.image().format() == QImage::Format_RGB888) {
        source = {&picture.image(), JCS_EXT_RGB, 3};
    } else if (picture.bitsPerPixel() != 32 || picture.image().format() != QImage::Format_RGB32
               || std::endian::native != std::endian::little) {
        converted = picture.image().convertToFormat(QImage::Format_RGB888);
        // A null image means the conversion could not allocate its copy.
        if (converted.isNull())
            throw OutOfMemoryError();
        source = {&converted, JCS_EXT_RGB, 3};
    }

    // The session holds the libjpeg structures and the 4 KB buffer, so it lives on the heap;
    // make_unique zero-initialises it.
    auto session = std::make_unique<Session>();
    session->out = &out;
    const int code = compressRows(session.get(), source);
    // Checked before the code, since a failed growth also returns a nonzero code.
    if (session->bufferFailed)
        throw StreamError("Out of memory while expanding memory stream");
    if (code != 0)
        throw JpegError(code);
}

} // namespace tabulo
