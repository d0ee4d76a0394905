// Where a protected file's encryption applies: the security handler made from
// the /Encrypt dictionary and the trailer's /ID, and the strings and streams
// it decrypts.

#include "pdf/document/decryption.hpp"

#include <cstdint>
#include <string>

#include "pdf/dictionary_lookup.hpp"

namespace orv {
namespace pdf {

namespace {

// Literal and hex strings are different types in the object variant but mean the same bytes; a
// value of another type gives an empty string.
std::string bytes_of(const object& value)
{
    if (const std::string* literal = boost::get<std::string>(&value))
        return *literal;
    if (const std::vector<char>* hex = boost::get<std::vector<char>>(&value))
        return std::string(hex->begin(), hex->end());
    return std::string();
}

std::string name_of(const object& value, const std::string& fallback)
{
    const name* n = boost::get<name>(&value);
    return n ? n->str : fallback;
}

int int_of_value(const object& value, int fallback)
{
    const int* i = boost::get<int>(&value);
    return i ? *i : fallback;
}

// A reference to an entry's value that is absent reads as null.
const object& entry(object_lookup& objects, const dictionary& dict, const char* key)
{
    static const object none = null();
    const object* value = find(dict, key);
    return value ? objects.resolve(*value) : none;
}

// /P is a 32-bit field written as a signed number; some writers write it
// unsigned, past the integers the grammar takes, as a real.
std::uint32_t permissions_of(const object& value)
{
    if (const int* i = boost::get<int>(&value))
        return static_cast<std::uint32_t>(*i);
    // The range test keeps the conversion to 64 bits defined and turns NaN into 0. Going through
    // the signed 64-bit type makes both spellings agree: -4 and 4294967292.0 both give 0xFFFFFFFC.
    if (const double* d = boost::get<double>(&value))
        if (*d > -4294967296.0 && *d < 4294967296.0)
            return static_cast<std::uint32_t>(static_cast<std::int64_t>(*d));
    return 0;
}

// Recurses with the numbers of the outermost object, since nested strings have none of their own.
// References fall to the default case and are not followed: their targets are decrypted under
// their own numbers.
void decrypt_all(const crypt::security_handler& handler, int num, int gen, object& value)
{
    switch (value.which()) {
    case kind_literal_string:
        handler.decrypt_string(num, gen, boost::get<std::string>(value));
        break;
    case kind_hex_string:
        handler.decrypt_string(num, gen, boost::get<std::vector<char>>(value));
        break;
    case kind_dictionary:
        for (auto& e : boost::get<dictionary>(value))
            decrypt_all(handler, num, gen, e.second);
        break;
    case kind_array:
        for (object& element : boost::get<array>(value))
            decrypt_all(handler, num, gen, element);
        break;
    case kind_stream:
        // Only the strings in the stream's dictionary change here; its data is left to the cipher
        // from stream_cipher_of.
        for (auto& e : boost::get<stream>(value).dict)
            decrypt_all(handler, num, gen, e.second);
        break;
    default:
        break;
    }
}

} // namespace

crypt::encryption_dictionary read_encryption_dictionary(object_lookup& objects, const dictionary& encrypt,
                                                        const dictionary& trailer)
{
    crypt::encryption_dictionary e;
    e.filter = name_of(entry(objects, encrypt, "Filter"), "");
    e.v = int_of_value(entry(objects, encrypt, "V"), 0);
    e.r = int_of_value(entry(objects, encrypt, "R"), 0);
    e.length = int_of_value(entry(objects, encrypt, "Length"), 0);
    e.o = bytes_of(entry(objects, encrypt, "O"));
    e.u = bytes_of(entry(objects, encrypt, "U"));
    e.oe = bytes_of(entry(objects, encrypt, "OE"));
    e.ue = bytes_of(entry(objects, encrypt, "UE"));
    e.perms = bytes_of(entry(objects, encrypt, "Perms"));
    e.p = permissions_of(entry(objects, encrypt, "P"));
    if (const bool* b = boost::get<bool>(&entry(objects, encrypt, "EncryptMetadata")))
        e.encrypt_metadata = *b;
    if (const dictionary* filters = boost::get<dictionary>(&entry(objects, encrypt, "CF"))) {
        for (const auto& f : *filters) {
            const dictionary* d = boost::get<dictionary>(&objects.resolve(f.second));
            if (!d)
                continue;
            crypt::crypt_filter c;
            c.method = name_of(entry(objects, *d, "CFM"), "None");
            c.length = int_of_value(entry(objects, *d, "Length"), 0);
            e.cf[f.first.str] = c;
        }
    }
    e.stm_f = name_of(entry(objects, encrypt, "StmF"), "Identity");
    e.str_f = name_of(entry(objects, encrypt, "StrF"), "Identity");
    e.eff = name_of(entry(objects, encrypt, "EFF"), "");
    if (const array* id = boost::get<array>(&entry(objects, trailer, "ID")))
        if (!id->empty())
            e.first_id = bytes_of(objects.resolve(id->front()));
    return e;
}

// Overwrites the strings of `value`, so it must run just once on each object read; a second pass
// would garble them.
void decrypt_strings(const crypt::security_handler& handler, int num, int gen, object& value)
{
    if (!handler.decrypts_strings())
        return;
    // Cross-reference streams are not encrypted, so their dictionaries must stay as read.
    if (const stream* s = boost::get<stream>(&value))
        if (name_equals(s->dict, "Type", "XRef"))
            return;
    decrypt_all(handler, num, gen, value);
}

// Returns null when the stream's data is to be read as it is. `handler` must not be null.
std::shared_ptr<const crypt::stream_cipher> stream_cipher_of(
    const std::shared_ptr<const crypt::security_handler>& handler, int num, int gen, const dictionary& dict)
{
    // Metadata stays readable without a key when the handler says it is left unencrypted.
    if (name_equals(dict, "Type", "XRef") ||
        (!handler->encrypts_metadata() && name_equals(dict, "Type", "Metadata")))
        return nullptr;
    // A first Crypt filter names the crypt filter, in its parameters (the
    // first of an array), Identity when it names none.
    std::string crypt_filter;
    const auto filter = dict.find(name("Filter"));
    if (filter != dict.end() && (is_name(filter->second, "Crypt") || first_name_is(filter->second, "Crypt"))) {
        crypt_filter = "Identity";
        const auto params = dict.find(name("DecodeParms"));
        const object* first = nullptr;
        if (params != dict.end()) {
            const array* each = boost::get<array>(&params->second);
            // For Filter [Crypt FlateDecode] with DecodeParms [<</Name /StdCF>> null], `first` is
            // the dictionary and the result is StdCF. A lone dictionary is used directly; an empty
            // array leaves Identity.
            first = each ? (each->empty() ? nullptr : &each->front()) : &params->second;
        }
        if (const dictionary* p = first ? boost::get<dictionary>(first) : nullptr)
            if (has_key(*p, "Name"))
                crypt_filter = name_of(p->at(name("Name")), crypt_filter);
    }
    if (!handler->decrypts_streams(crypt_filter))
        return nullptr;
    std::shared_ptr<crypt::stream_cipher> cipher = std::make_shared<crypt::stream_cipher>();
    // Shares ownership of the handler, so the cipher stays usable for as long as a decode plan
    // keeps it.
    cipher->handler = handler;
    cipher->number = num;
    cipher->generation = gen;
    cipher->crypt_filter = crypt_filter;
    return cipher;
}

} // namespace pdf
} // namespace orv
