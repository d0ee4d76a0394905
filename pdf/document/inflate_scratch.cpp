// The inflate buffer each converting thread keeps.

#include "pdf/document/inflate_scratch.hpp"

#include <new>
#include <utility>

namespace orv {
namespace pdf {

namespace {

// The scratch of the thread, while one lives on it.
thread_local inflate_scratch* current_scratch = nullptr;

} // namespace

scratch_buffer::scratch_buffer(std::unique_ptr<char[]> bytes, std::size_t size, inflate_scratch* home)
    : bytes_(std::move(bytes)), size_(size), home_(home)
{
}

scratch_buffer::scratch_buffer(scratch_buffer&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_), home_(other.home_)
{
    // The moved-from buffer keeps no home, so its destructor hands nothing back.
    other.home_ = nullptr;
}

scratch_buffer& scratch_buffer::operator=(scratch_buffer&& other) noexcept
{
    if (this != &other) {
        // Must come before the move below, which would free the old block instead of offering it
        // to its scratch.
        give_back();
        bytes_ = std::move(other.bytes_);
        size_ = other.size_;
        home_ = other.home_;
        other.home_ = nullptr;
    }
    return *this;
}

scratch_buffer::~scratch_buffer() { give_back(); }

void scratch_buffer::give_back() noexcept
{
    // Without a home the block is simply freed by the reset below.
    if (home_ && bytes_)
        home_->keep(std::move(bytes_), size_);
    bytes_.reset();
    home_ = nullptr;
}

// Scratches on one thread nest like a stack, so they must end in reverse order of their making.
inflate_scratch::inflate_scratch() : outer_(current_scratch) { current_scratch = this; }

inflate_scratch::~inflate_scratch() { current_scratch = outer_; }

scratch_buffer inflate_scratch::take(std::size_t size)
{
    inflate_scratch* scratch = current_scratch;
    if (scratch && scratch->kept_ && scratch->kept_size_ >= size) {
        // The full size travels with the block: 1 MiB lent for a 300 KiB request returns as 1 MiB.
        const std::size_t kept_size = scratch->kept_size_;
        scratch->kept_size_ = 0;
        return scratch_buffer(std::move(scratch->kept_), kept_size, scratch);
    }
    if (scratch) {
        scratch->kept_.reset(); // too small: it would only add to the new one
        scratch->kept_size_ = 0;
    }
    // The bytes are uninitialised, and a failed allocation gives a buffer that tests false.
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[size]);
    return scratch_buffer(std::move(bytes), size, scratch);
}

void inflate_scratch::keep(std::unique_ptr<char[]> bytes, std::size_t size) noexcept
{
    // With 1 MiB kept, a returned 2 MiB replaces it; 512 KiB or 5 MiB is freed on return.
    if (size <= max_kept_bytes && size > kept_size_) {
        kept_ = std::move(bytes);
        kept_size_ = size;
    }
}

} // namespace pdf
} // namespace orv
