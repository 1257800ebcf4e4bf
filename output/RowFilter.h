#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace tabulo {

// The five row filter types of PNG, by their standard numbers.
enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// A set of filter types, the ones tried on every row.
class PngFilterSet {
public:
    constexpr PngFilterSet() = default;
    constexpr PngFilterSet(std::initializer_list<PngFilter> filters)
    {
        for (PngFilter f : filters)
            bits_ |= bit(f);
    }
    constexpr bool contains(PngFilter f) const { return (bits_ & bit(f)) != 0; }
    constexpr bool isEmpty() const { return bits_ == 0; }
    constexpr bool isSingle() const { return bits_ != 0 && (bits_ & (bits_ - 1)) == 0; }
    constexpr bool operator==(const PngFilterSet&) const = default;

private:
    static constexpr std::uint8_t bit(PngFilter f) { return std::uint8_t(1u << unsigned(f)); }
    std::uint8_t bits_ = 0;
};

// Filters the rows of one image (or one interlace pass) in order: fill currentRow(),
// then filter() gives the filter type byte followed by the row's filtered bytes, ready to
// be compressed. Only the filters of the set are computed; with more than one, the row
// gets the first type (None, Sub, Up, Average, Paeth) that scores strictly more runs of
// equal neighbouring bytes than every earlier one, and None when none scores at all.
class RowFilter {
public:
    // maxRowBytes: the longest row to come; stride: bytes per pixel, at least 1.
    // Throws OutOfMemoryError when its buffers cannot be had.
    RowFilter(PngFilterSet filters, std::size_t maxRowBytes, std::size_t stride);

    // Starts an image or a pass whose rows have rowBytes bytes: the previous row is zero.
    void startRows(std::size_t rowBytes);
    std::uint8_t* currentRow() { return current_ + 1; }
    // Returns 1 + rowBytes bytes, valid until the row after next is filtered.
    const std::uint8_t* filter();

private:
    using Buffer = std::unique_ptr<std::uint8_t[]>;
    static Buffer allocate(std::size_t size);

    PngFilterSet filters_;
    std::size_t stride_;
    std::size_t rowBytes_ = 0;
    // Each buffer holds a leading byte for the filter type, then the row.
    Buffer rowA_, rowB_;
    std::uint8_t* current_ = nullptr;
    std::uint8_t* previous_ = nullptr;
    Buffer out_[5]; // by filter number; None uses the raw row itself
};

} // namespace tabulo
