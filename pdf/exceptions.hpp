// The two errors of reading a PDF: input the format does not allow, and input
// the format allows but this reader refuses.

#ifndef ORV_PDF_EXCEPTIONS_HPP
#define ORV_PDF_EXCEPTIONS_HPP

#include <stdexcept>
#include <string>

namespace orv {
namespace pdf {

// Malformed or inconsistent input.
class invalid_pdf : public std::runtime_error
{
public:
    explicit invalid_pdf(const std::string& message) : std::runtime_error(message) {}
};

// Well-formed input that uses something this system does not handle.
class unsupported_pdf : public std::runtime_error
{
public:
    explicit unsupported_pdf(const std::string& message) : std::runtime_error(message) {}
};

} // namespace pdf
} // namespace orv

#endif
