#pragma once

#include <stdexcept>
#include <string>

namespace tabulo {

// The kinds of failure a save or an assignment of the output holders raises. The run
// catches them per worksheet; the messages are the ones a user may see in its report.

// The output file could not be opened: "Cannot create file "<absolute name>". <reason>".
class FileCreateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A write took fewer bytes than given (disk full, I/O error): "Stream write error".
// systemError() keeps the system's reason (errno), 0 when it gave none, for reports that
// say more than the message.
class WriteError : public std::runtime_error {
public:
    explicit WriteError(int systemError = 0) : std::runtime_error("Stream write error"), systemError_(systemError) {}
    int systemError() const { return systemError_; }

private:
    int systemError_;
};

// The bitmap's device-independent copy could not be made.
class OutOfResourcesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Memory for a holder's working buffers ran out ("Out of memory" unless told otherwise).
class OutOfMemoryError : public std::runtime_error {
public:
    OutOfMemoryError() : std::runtime_error("Out of memory") {}
    using std::runtime_error::runtime_error;
};

// The in-memory compressed data could not grow.
class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A picture that cannot be encoded.
class InvalidGraphicError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A holder with no picture, or one without pixels, has nothing a file could hold: saving it
// is refused before any file is made (an 8-byte PNG or an empty file is not a picture).
class EmptyPictureError : public InvalidGraphicError {
public:
    EmptyPictureError() : InvalidGraphicError("The picture is empty: it has no pixels to save") {}
};

// The JPEG library failed; code() is its message code (41: a side above 65500 pixels).
class JpegError : public InvalidGraphicError {
public:
    explicit JpegError(int code) : InvalidGraphicError("JPEG error #" + std::to_string(code)), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

} // namespace tabulo
