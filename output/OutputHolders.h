#pragma once

#include "output/BitmapHolder.h"
#include "output/JpegHolder.h"
#include "output/PngHolder.h"

namespace tabulo {

// The window's three output holders: every capture fills all three, and a run leaves them
// holding the last picture it drew. They belong to the window and outlive every run.
struct OutputHolders {
    BitmapHolder bitmap;
    JpegHolder jpeg;
    PngHolder png;
};

} // namespace tabulo
