#ifndef ORV_TESTS_SUPPORT_ENCRYPTION_CASES_HPP
#define ORV_TESTS_SUPPORT_ENCRYPTION_CASES_HPP

// Known answers from files qpdf encrypted (tests/pdf/crypt/
// make_security_handler_cases.py writes the tables): each file's /Encrypt
// values and first /ID, the file key qpdf reports, and one string and one
// stream as stored and as qpdf decrypts them; and files that need a user
// password.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pdf/crypt/security_handler.hpp"

namespace orv {
namespace test {

std::string from_hex(const char* hex);
std::string to_hex(const std::string& bytes);

// An encryption_dictionary with its strings in hexadecimal.
struct dictionary_fixture
{
    const char* filter;
    int v;
    int r;
    int length;
    const char* o;
    const char* u;
    const char* oe;
    const char* ue;
    const char* perms;
    std::uint32_t p;
    bool encrypt_metadata;
    std::map<std::string, pdf::crypt::crypt_filter> cf;
    const char* stm_f;
    const char* str_f;
    const char* eff;
    const char* first_id;

    pdf::crypt::encryption_dictionary dictionary() const
    {
        pdf::crypt::encryption_dictionary e;
        e.filter = filter;
        e.v = v;
        e.r = r;
        e.length = length;
        e.o = from_hex(o);
        e.u = from_hex(u);
        e.oe = from_hex(oe);
        e.ue = from_hex(ue);
        e.perms = from_hex(perms);
        e.p = p;
        e.encrypt_metadata = encrypt_metadata;
        e.cf = cf;
        e.stm_f = stm_f;
        e.str_f = str_f;
        e.eff = eff;
        e.first_id = from_hex(first_id);
        return e;
    }
};

struct known_answer
{
    const char* name;
    dictionary_fixture dict;
    const char* file_key;
    int string_object; // the /Info dictionary, whose /Title is the string
    const char* string_cipher;
    const char* string_plain;
    int stream_object; // the page's content
    const char* stream_cipher;
    const char* stream_plain;
};

struct user_password_case
{
    const char* name;
    dictionary_fixture dict;
};

const std::vector<known_answer>& known_answers();
// The known answer of that name; throws std::logic_error when there is none.
const known_answer& known_answer_named(const std::string& name);
const std::vector<user_password_case>& user_password_cases();

// Files whose owner password is empty (their user password is "user"), and
// the key qpdf finds for them with the empty password.
struct owner_password_case
{
    const char* name;
    dictionary_fixture dict;
    const char* file_key;
};
const std::vector<owner_password_case>& owner_password_cases();

} // namespace test
} // namespace orv

#endif
