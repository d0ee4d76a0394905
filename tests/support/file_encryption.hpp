#ifndef ORV_TESTS_SUPPORT_FILE_ENCRYPTION_HPP
#define ORV_TESTS_SUPPORT_FILE_ENCRYPTION_HPP

// Encrypts a test file's strings and streams as a writer of protected files
// does, under the file key qpdf derived for one of the known dictionaries:
// a fixture is written plain or protected from the same description, and
// the two must list alike.

#include <string>

#include "support/encryption_cases.hpp"

namespace orv {
namespace test {

class file_encryption
{
public:
    // Without a known answer: a plain file, every call giving its input.
    file_encryption() = default;
    explicit file_encryption(const known_answer& answer);
    // A dictionary and its file key in hexadecimal. Without the key (a file
    // that needs a password) the file's strings and streams are written
    // plain, as it cannot be opened anyway.
    explicit file_encryption(const dictionary_fixture& dict, const char* file_key = "");

    bool protects() const { return dict_ != nullptr; }
    // The /Encrypt dictionary as the known file stores it.
    std::string dictionary() const;
    // Trailer entries: "/Encrypt" followed by `encrypt` (the dictionary or
    // a reference to it), and the /ID the key was derived with; nothing for
    // a plain file.
    std::string trailer_entries(const std::string& encrypt) const;
    // The stored data of a stream of object (num, gen), encrypted with the
    // crypt filter `crypt_filter` (empty: the file's stream filter).
    std::string stream(int num, int gen, const std::string& plain, const std::string& crypt_filter = "") const;
    // A string of object (num, gen) as it is written: "<hex>".
    std::string string(int num, int gen, const std::string& plain) const;

private:
    std::string encrypt(const std::string& method, int num, int gen, const std::string& plain) const;
    std::string method_of(const std::string& crypt_filter) const;

    const dictionary_fixture* dict_ = nullptr;
    std::string file_key_;
};

} // namespace test
} // namespace orv

#endif
