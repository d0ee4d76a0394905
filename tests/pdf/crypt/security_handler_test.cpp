// The known answers of files qpdf encrypted (support/encryption_cases),
// files that need a user password, and dictionaries damaged or of kinds
// not handled.

#include "pdf/crypt/security_handler.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/exceptions.hpp"
#include "support/encryption_cases.hpp"

using orv::pdf::invalid_pdf;
using orv::pdf::unsupported_pdf;
using orv::pdf::crypt::crypt_filter;
using orv::pdf::crypt::encryption_dictionary;
using orv::pdf::crypt::security_handler;
using orv::pdf::crypt::stream_decryptor;
using orv::test::from_hex;
using orv::test::known_answer;
using orv::test::known_answer_named;
using orv::test::to_hex;
using orv::test::user_password_case;

namespace {

// Lets stream output, a vector, be passed to to_hex and compared with strings.
std::string text_of(const std::vector<char>& v)
{
    return std::string(v.begin(), v.end());
}

// Names the test instances after their case. GoogleTest wants such names unique and made of
// letters, digits and underscores, which binds the names in the case table.
std::string printable(const ::testing::TestParamInfo<known_answer>& info) { return info.param.name; }

// Holds no state; TEST_P needs a fixture type of its own to attach the cases to.
class known_answer_test : public ::testing::TestWithParam<known_answer>
{
};

TEST_P(known_answer_test, derives_the_file_key_and_decrypts_the_string_and_the_stream)
{
    const known_answer& a = GetParam();
    const encryption_dictionary e = a.dict.dictionary();
    const security_handler h(e);
    // The key is checked before any decryption, so a failure here points at key derivation and not
    // at the cipher.
    EXPECT_EQ(to_hex(h.file_key()), a.file_key);
    EXPECT_EQ(h.encrypts_metadata(), e.encrypt_metadata);

    std::string s = from_hex(a.string_cipher);
    // Decrypts in place: s goes in as ciphertext and comes out as plaintext, shorter if a vector
    // and padding were removed.
    h.decrypt_string(a.string_object, 0, s);
    EXPECT_EQ(to_hex(s), a.string_plain);
    // The same ciphertext as a vector of char, the type in which the parser holds hex strings;
    // both overloads must give the same plaintext.
    std::vector<char> hex_string;
    for (char c : from_hex(a.string_cipher))
        hex_string.push_back(c);
    h.decrypt_string(a.string_object, 0, hex_string);
    EXPECT_EQ(to_hex(text_of(hex_string)), a.string_plain);

    const std::string data = from_hex(a.stream_cipher);
    // Streams are returned in a new vector and the input stays as it was. The stream has its own
    // object number, which matters wherever the key depends on it.
    EXPECT_EQ(to_hex(text_of(h.decrypt_stream(a.stream_object, 0, data.data(), data.size()))), a.stream_plain);
}

TEST_P(known_answer_test, data_given_in_steps_decrypts_as_a_whole)
{
    const known_answer& a = GetParam();
    const security_handler h(a.dict.dictionary());
    const std::string data = from_hex(a.stream_cipher);
    // Steps shorter than a block, of a block, straddling blocks.
    for (std::size_t step : {1, 5, 15, 16, 17, 33}) {
        // A new decryptor for each step size, since it carries cipher state and partial blocks
        // from one update to the next.
        stream_decryptor d = h.stream_decryptor_for(a.stream_object, 0);
        std::vector<char> out;
        // The last piece may be shorter: 48 bytes in steps of 33 are given as 33 and then 15. With
        // steps of 1, even the AES initialisation vector arrives in sixteen calls.
        for (std::size_t at = 0; at < data.size(); at += step)
            d.update(data.data() + at, std::min(step, data.size() - at), out);
        // finish may still append to out, as the end of the data must be known before padding can
        // be removed, so the comparison has to come after it.
        d.finish(out);
        EXPECT_EQ(to_hex(text_of(out)), a.stream_plain) << "steps of " << step;
    }
}

TEST_P(known_answer_test, the_object_number_is_part_of_the_key_before_aes_256)
{
    const known_answer& a = GetParam();
    const encryption_dictionary e = a.dict.dictionary();
    const security_handler h(e);
    const std::string data = from_hex(a.stream_cipher);
    // The right data under the neighbouring object number, with everything else unchanged.
    const std::string other =
        to_hex(text_of(h.decrypt_stream(a.stream_object + 1, 0, data.data(), data.size())));
    // The generation is varied on its own, so that leaving it out of the key would show even if
    // the object number is used.
    const std::string other_generation =
        to_hex(text_of(h.decrypt_stream(a.stream_object, 1, data.data(), data.size())));
    // With V 5 the file key is used directly, so wrong numbers make no difference. Earlier
    // versions mix both numbers into the key, and the result must differ.
    if (e.v == 5) {
        EXPECT_EQ(other, a.stream_plain);
        EXPECT_EQ(other_generation, a.stream_plain);
    } else {
        EXPECT_NE(other, a.stream_plain);
        EXPECT_NE(other_generation, a.stream_plain);
    }
}

INSTANTIATE_TEST_SUITE_P(qpdf, known_answer_test, ::testing::ValuesIn(orv::test::known_answers()), printable);

TEST(security_handler, metadata_left_clear_changes_the_key_of_revision_4_only)
{
    // The key of revision 4 covers EncryptMetadata; that of 6 does not.
    EXPECT_NE(known_answer_named("r4_rc4_clear_metadata").file_key,
              std::string(known_answer_named("r4_rc4_128").file_key));
    EXPECT_FALSE(
        security_handler(known_answer_named("r4_aes_clear_metadata").dict.dictionary()).encrypts_metadata());
    // Read with EncryptMetadata true, the clear-metadata file's key no
    // longer opens it.
    encryption_dictionary e = known_answer_named("r4_rc4_clear_metadata").dict.dictionary();
    // Changes the flag alone. The derived key then differs, the check against U fails, and the
    // handler reports this just as it reports a file that needs a password.
    e.encrypt_metadata = true;
    // Braces are needed: as a statement, security_handler(e); would declare a new variable named e
    // instead of building a handler from the dictionary.
    EXPECT_THROW(security_handler{e}, unsupported_pdf);
    e = known_answer_named("r6_clear_metadata").dict.dictionary();
    e.encrypt_metadata = true;
    // Here the changed flag must not matter: the file still opens, and with the same key.
    EXPECT_EQ(to_hex(security_handler(e).file_key()), known_answer_named("r6_clear_metadata").file_key);
}

class owner_password_test : public ::testing::TestWithParam<orv::test::owner_password_case>
{
};

TEST_P(owner_password_test, opens_with_the_empty_owner_password)
{
    // The constructor gets the dictionary and no password, so trying the empty one is left to the
    // handler.
    const security_handler h(GetParam().dict.dictionary());
    // Comparing the key shows that the right one was recovered, which the mere absence of an
    // exception would not.
    EXPECT_EQ(to_hex(h.file_key()), GetParam().file_key);
}

INSTANTIATE_TEST_SUITE_P(mutool_and_qpdf, owner_password_test, ::testing::ValuesIn(orv::test::owner_password_cases()),
                         [](const ::testing::TestParamInfo<orv::test::owner_password_case>& info) {
                             return std::string(info.param.name);
                         });

class user_password_test : public ::testing::TestWithParam<user_password_case>
{
};

TEST_P(user_password_test, is_refused_as_not_supported)
{
    // Written as try and catch because the message is checked along with the type. An exception of
    // another type leaves the test body and is reported as a failure.
    try {
        security_handler h(GetParam().dict.dictionary());
        // Reached only if the constructor returned, that is, if the file opened without its
        // password.
        FAIL() << "opened";
    } catch (const unsupported_pdf& e) {
        EXPECT_STREQ(e.what(), "Protected PDF is not supported.");
    }
}

INSTANTIATE_TEST_SUITE_P(qpdf, user_password_test, ::testing::ValuesIn(orv::test::user_password_cases()),
                         [](const ::testing::TestParamInfo<user_password_case>& info) {
                             return std::string(info.param.name);
                         });

// One change to a dictionary that otherwise opens, so the refusal can be put down to that change.
struct refusal
{
    const char* name;
    // Name of the known answer whose dictionary is changed; it has to exist in the support table.
    const char* base;
    // Alters a copy of the base dictionary in place, before the handler is built.
    std::function<void(encryption_dictionary&)> change;
    bool damaged; // invalid_pdf; else unsupported_pdf
};

// Values that cannot be right give invalid_pdf: O of 31 bytes where 32 are needed, U of 47 where
// revision 6 needs 48, UE below 32, or a key length that is no multiple of 8 (124) or outside 40
// to 128 bits. Well-formed dictionaries of another kind give unsupported_pdf, as do pairs of V and
// R that do not belong together. A flipped bit in O, P or the ID also ends there, because it looks
// the same as an unknown password.
const refusal refusals[] = {
    {"public_key_handler", "r4_aes_128", [](encryption_dictionary& e) { e.filter = "Adobe.PubSec"; }, false},
    {"no_filter", "r4_aes_128", [](encryption_dictionary& e) { e.filter.clear(); }, false},
    {"unpublished_v3", "r3_rc4_128", [](encryption_dictionary& e) { e.v = 3; }, false},
    {"v0", "r2_rc4_40", [](encryption_dictionary& e) { e.v = 0; }, false},
    {"revision_7", "r6_aes_256", [](encryption_dictionary& e) { e.r = 7; }, false},
    {"revision_1", "r2_rc4_40", [](encryption_dictionary& e) { e.r = 1; }, false},
    {"aes_256_revision_with_v4", "r6_aes_256", [](encryption_dictionary& e) { e.v = 4; }, false},
    {"rc4_revision_with_v5", "r4_aes_128", [](encryption_dictionary& e) { e.v = 5; }, false},
    {"unknown_crypt_method", "r4_aes_128", [](encryption_dictionary& e) { e.cf["StdCF"].method = "AESV4"; }, false},
    {"aes_256_filter_of_a_128_bit_key", "r4_aes_128",
     [](encryption_dictionary& e) { e.cf["StdCF"].method = "AESV3"; }, false},
    {"o_short", "r3_rc4_128", [](encryption_dictionary& e) { e.o.resize(31); }, true},
    {"u_short", "r2_rc4_40", [](encryption_dictionary& e) { e.u.resize(10); }, true},
    {"u_empty", "r4_aes_128", [](encryption_dictionary& e) { e.u.clear(); }, true},
    {"u_of_revision_6_short", "r6_aes_256", [](encryption_dictionary& e) { e.u.resize(47); }, true},
    {"o_of_revision_5_short", "r5_aes_256", [](encryption_dictionary& e) { e.o.resize(32); }, true},
    {"ue_short", "r6_aes_256", [](encryption_dictionary& e) { e.ue.resize(31); }, true},
    {"ue_missing", "r5_aes_256", [](encryption_dictionary& e) { e.ue.clear(); }, true},
    {"length_not_bytes", "r3_rc4_128", [](encryption_dictionary& e) { e.length = 124; }, true},
    {"length_too_long", "r3_rc4_128", [](encryption_dictionary& e) { e.length = 256; }, true},
    {"length_too_short", "r3_rc4_128", [](encryption_dictionary& e) { e.length = 32; }, true},
    {"length_negative", "r3_rc4_128", [](encryption_dictionary& e) { e.length = -128; }, true},
    // Damage that the user check finds: the key no longer opens U.
    {"o_changed", "r3_rc4_128", [](encryption_dictionary& e) { e.o[5] ^= 1; }, false},
    {"p_changed", "r4_aes_128", [](encryption_dictionary& e) { e.p ^= 4; }, false},
    {"id_changed", "r4_rc4_128", [](encryption_dictionary& e) { e.first_id[0] ^= 1; }, false},
    {"id_missing", "r2_rc4_40", [](encryption_dictionary& e) { e.first_id.clear(); }, false},
    {"u_hash_changed", "r6_aes_256", [](encryption_dictionary& e) { e.u[0] ^= 1; }, false},
    {"u_salt_changed", "r5_aes_256", [](encryption_dictionary& e) { e.u[33] ^= 1; }, false},
    {"revision_5_read_as_6", "r5_aes_256", [](encryption_dictionary& e) { e.r = 6; }, false},
    {"revision_6_read_as_5", "r6_aes_256", [](encryption_dictionary& e) { e.r = 5; }, false},
};

class refusal_test : public ::testing::TestWithParam<refusal>
{
};

TEST_P(refusal_test, is_refused_with_its_kind)
{
    // A dictionary of its own for this test, so the change does not reach other cases that start
    // from the same base.
    encryption_dictionary e = known_answer_named(GetParam().base).dict.dictionary();
    GetParam().change(e);
    // The two exception types are told apart because callers can treat a damaged file differently
    // from one that is merely not handled.
    if (GetParam().damaged)
        EXPECT_THROW(security_handler{e}, invalid_pdf);
    else
        EXPECT_THROW(security_handler{e}, unsupported_pdf);
}

INSTANTIATE_TEST_SUITE_P(changed, refusal_test, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<refusal>& info) { return std::string(info.param.name); });

TEST(security_handler, reads_o_and_u_by_their_first_bytes)
{
    // Some writers pad O and U (and OE, UE) past their length.
    for (const char* name : {"r3_rc4_128", "r6_aes_256"}) {
        encryption_dictionary e = known_answer_named(name).dict.dictionary();
        // O grows from 32 to 112 bytes in the revision 3 file and from 48 to 128 in the revision 6
        // file. The key derivation hashes O in the former, so taking in the added zeros would give
        // another key.
        e.o += std::string(80, '\0');
        e.u += std::string(80, '\0');
        // Matters for revision 6, where the file key is unwrapped from UE; revision 3 does not use
        // this entry.
        e.ue += std::string(16, '\0');
        EXPECT_EQ(to_hex(security_handler(e).file_key()), known_answer_named(name).file_key) << name;
    }
}

TEST(security_handler, the_key_length_of_v4_defaults_to_the_stream_filter_s)
{
    // /Length is optional with V 4; the crypt filter's gives it, in bytes
    // (qpdf, Acrobat) or in bits, else 128 bits.
    for (int cf_length : {16, 128, 0}) {
        // A length of 0 stands for an absent /Length. The filter's 16 is then read as bytes, 16 *
        // 8 = 128 bits, its 128 as bits, and its 0 leads to the default, so all three must give
        // the same key.
        encryption_dictionary e = known_answer_named("r4_rc4_128").dict.dictionary();
        e.length = 0;
        e.cf["StdCF"].length = cf_length;
        EXPECT_EQ(to_hex(security_handler(e).file_key()), known_answer_named("r4_rc4_128").file_key) << cf_length;
    }
    // /Length, when there, wins: read as 40 bits, the key no longer opens U.
    encryption_dictionary e = known_answer_named("r4_rc4_128").dict.dictionary();
    // A valid length, so it is not refused as damaged; it yields a 5-byte key that fails the check
    // against U.
    e.length = 40;
    EXPECT_THROW(security_handler{e}, unsupported_pdf);
}

TEST(security_handler, crypt_filters_choose_the_method_per_stream)
{
    const known_answer& a = known_answer_named("r4_aes_128");
    const std::string data = from_hex(a.stream_cipher);
    encryption_dictionary e = a.dict.dictionary();
    // Streams left clear by default, one stream named to its filter.
    e.stm_f = "Identity";
    // Opening does not depend on StmF here: the file key is still found although streams are left
    // clear by default.
    const security_handler h(e);
    EXPECT_FALSE(h.decrypts_streams());
    EXPECT_TRUE(h.decrypts_streams("StdCF"));
    // StrF was not changed, so strings are still decrypted while streams are not.
    EXPECT_TRUE(h.decrypts_strings());
    // Without a filter name the default applies, and the ciphertext comes back byte for byte, its
    // initialisation vector included.
    EXPECT_EQ(text_of(h.decrypt_stream(a.stream_object, 0, data.data(), data.size())), data);
    // The stream's own filter overrides the Identity default.
    EXPECT_EQ(to_hex(text_of(h.decrypt_stream(a.stream_object, 0, data.data(), data.size(), "StdCF"))),
              a.stream_plain);
    // The other way round: an explicit Identity, a name the /CF dictionary
    // lacks, and a filter whose method is None leave a stream as it is.
    e = a.dict.dictionary();
    e.cf["Clear"] = crypt_filter{"None", 0};
    // A second handler, built from the restored dictionary with the additional filter.
    const security_handler g(e);
    EXPECT_TRUE(g.decrypts_streams());
    // Three different reasons for leaving data clear, which must all answer false and return the
    // input unchanged.
    for (const char* clear : {"Identity", "Missing", "Clear"}) {
        EXPECT_FALSE(g.decrypts_streams(clear)) << clear;
        EXPECT_EQ(text_of(g.decrypt_stream(a.stream_object, 0, data.data(), data.size(), clear)), data) << clear;
    }
    // Strings follow StrF alone.
    e.str_f = "Identity";
    // Decrypting with StrF set to Identity must leave this copy as it is, even though StmF still
    // names an AES filter.
    std::string s = from_hex(a.string_cipher);
    security_handler(e).decrypt_string(a.string_object, 0, s);
    EXPECT_EQ(s, from_hex(a.string_cipher));
    // An RC4 crypt filter in an AES file.
    const known_answer& rc4 = known_answer_named("r4_rc4_128");
    e = rc4.dict.dictionary();
    // The default now names AES while the data is RC4, so the stream decrypts correctly only if
    // the name passed with the call decides the method.
    e.stm_f = "AES";
    e.cf["AES"] = crypt_filter{"AESV2", 16};
    const std::string rc4_data = from_hex(rc4.stream_cipher);
    EXPECT_EQ(to_hex(text_of(security_handler(e).decrypt_stream(rc4.stream_object, 0, rc4_data.data(),
                                                                 rc4_data.size(), "StdCF"))),
              rc4.stream_plain);
}

TEST(security_handler, aes_data_cut_short_keeps_its_whole_blocks)
{
    for (const char* name : {"r4_aes_128", "r6_aes_256"}) {
        const known_answer& a = known_answer_named(name);
        const security_handler h(a.dict.dictionary());
        const std::string data = from_hex(a.stream_cipher);
        const std::string plain = from_hex(a.stream_plain);
        // Decrypts the first size bytes of the stream, as if the file had been cut there.
        const auto decrypt = [&](std::size_t size) {
            return text_of(h.decrypt_stream(a.stream_object, 0, data.data(), size));
        };
        // Nothing, part of the initialisation vector, the vector alone.
        EXPECT_EQ(decrypt(0), "") << name;
        // Fewer than 16 bytes do not even complete the initialisation vector, so there is nothing
        // to decrypt and no error is raised.
        EXPECT_EQ(decrypt(10), "") << name;
        EXPECT_EQ(decrypt(16), "") << name;
        // A block less, and a block less and some: the last whole block's
        // plaintext has no valid padding and is kept.
        const std::size_t blocks = (data.size() - 16) / 16;
        // These stop the test on failure, because the sizes below assume whole blocks and at least
        // two that remain after a cut.
        ASSERT_EQ(data.size() % 16, 0u);
        ASSERT_GE(blocks, 3u);
        // With 64 bytes there are (64 - 16) / 16 = 3 blocks; cutting one leaves the vector and two
        // blocks, so 32 bytes of plaintext are expected.
        EXPECT_EQ(decrypt(data.size() - 16), plain.substr(0, (blocks - 1) * 16)) << name;
        // Of the same 64 bytes 59 remain: two whole blocks and 11 bytes over. The incomplete block
        // is dropped, which gives the same 32 bytes.
        EXPECT_EQ(decrypt(data.size() - 5), plain.substr(0, (blocks - 1) * 16)) << name;
        // Last block damaged: its plaintext (padding or not) is noise, the
        // blocks before it decrypt.
        std::string damaged = data;
        // In CBC mode a block's ciphertext affects its own plaintext and that of the next block.
        // As this is the last one, the earlier blocks stay intact.
        damaged[damaged.size() - 1] ^= 0x55;
        const std::string out =
            text_of(h.decrypt_stream(a.stream_object, 0, damaged.data(), damaged.size()));
        EXPECT_EQ(out.substr(0, (blocks - 1) * 16), plain.substr(0, (blocks - 1) * 16)) << name;
        // Just an upper bound, since the noise may happen to end like valid padding and then lose
        // some bytes.
        EXPECT_LE(out.size(), blocks * 16) << name;
    }
}

TEST(security_handler, rc4_empty_data_stays_empty)
{
    const security_handler h(known_answer_named("r2_rc4_40").dict.dictionary());
    // A null pointer is accepted together with size 0. RC4 has neither vector nor padding, so
    // empty input gives empty output.
    EXPECT_TRUE(h.decrypt_stream(5, 0, nullptr, 0).empty());
    std::string s;
    h.decrypt_string(2, 0, s);
    EXPECT_EQ(s, "");
}

} // namespace
