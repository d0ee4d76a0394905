// Known answers from files qpdf encrypted (make_security_handler_cases.py
// writes the tables): each file's /Encrypt values and first /ID, the file
// key qpdf reports, and one string and one stream as stored and as qpdf
// decrypts them; then files that need a user password, and dictionaries
// damaged or of kinds not handled.

#include "pdf/crypt/security_handler.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/exceptions.hpp"

using orv::pdf::invalid_pdf;
using orv::pdf::unsupported_pdf;
using orv::pdf::crypt::crypt_filter;
using orv::pdf::crypt::encryption_dictionary;
using orv::pdf::crypt::security_handler;
using orv::pdf::crypt::stream_decryptor;

namespace {

std::string from_hex(const char* hex)
{
    std::string out;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

std::string to_hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string text_of(const std::vector<char>& v)
{
    return std::string(v.begin(), v.end());
}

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
    std::map<std::string, crypt_filter> cf;
    const char* stm_f;
    const char* str_f;
    const char* eff;
    const char* first_id;

    encryption_dictionary dictionary() const
    {
        encryption_dictionary e;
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

const known_answer known_answers[] = {
    {"r2_rc4_40", {"Standard", 1, 2, 40, "c92422687facee686e373f10b5c7d04738053152f7e2ee30e11c69ec442576ab",
      "662b00f79bf825182f541c461327f5db096d8ca4018966eb731c1ed341d53c9c",
      "", "", "", 4294967292u, true,
      {}, "Identity", "Identity", "", "ef834d081067e6cbef7c1af0c3a7415c"}, "0ea361276b",
     2, "6e491c56f20f70c8e2e049cc5806ebc8293b06b97e42150408c62cbd8b52a69f40d9d65d928b1e", "41207469746c65206f6620736f6d65206c656e6774682c206f7665722074776f20626c6f636b73",
     5, "62eeac4a3c2d726f7180bf5665dabcf65a975943b5bb981a2ec98b5a2737c99ac10d12bdb49eeb7e5be2459df1684350c0effabc2ee3", "4254202f463120313220546620373220373230205464202848656c6c6f2c2070726f74656374656420776f726c642920546a2045540a"},
    {"r3_rc4_128", {"Standard", 2, 3, 128, "566fa873ee33c797cd3b904fdadf814afa34df9a38f6ed41b984e2c6da2aa6f5",
      "2eeb8814fd599a3dcb08da64982bd7ef0122456a91bae5134273a6db134c87c4",
      "", "", "", 4294967292u, true,
      {}, "Identity", "Identity", "", "ef834d081067e6cbef7c1af0c3a7415c"}, "914b90e1bbc3633672841958fd552f49",
     2, "0e2d71a986af99465d58b8cb736eada7d3d36f20bafe55280bf7a5fdcfd3e105bcd2552b3d8e3e", "41207469746c65206f6620736f6d65206c656e6774682c206f7665722074776f20626c6f636b73",
     5, "0d2f8d9bdcbfa359b4e3c3254abaa1d94409709745901c77ee88c4ea623aee896f39471b5057ac44cafdcd36bc13b815ce0f92c2c5f6", "4254202f463120313220546620373220373230205464202848656c6c6f2c2070726f74656374656420776f726c642920546a2045540a"},
    {"r4_rc4_128", {"Standard", 4, 4, 128, "566fa873ee33c797cd3b904fdadf814afa34df9a38f6ed41b984e2c6da2aa6f5",
      "2eeb8814fd599a3dcb08da64982bd7ef0122456a91bae5134273a6db134c87c4",
      "", "", "", 4294967292u, true,
      {{"StdCF", {"V2", 16}}}, "StdCF", "StdCF", "", "ef834d081067e6cbef7c1af0c3a7415c"}, "914b90e1bbc3633672841958fd552f49",
     2, "0e2d71a986af99465d58b8cb736eada7d3d36f20bafe55280bf7a5fdcfd3e105bcd2552b3d8e3e", "41207469746c65206f6620736f6d65206c656e6774682c206f7665722074776f20626c6f636b73",
     5, "0d2f8d9bdcbfa359b4e3c3254abaa1d94409709745901c77ee88c4ea623aee896f39471b5057ac44cafdcd36bc13b815ce0f92c2c5f6", "4254202f463120313220546620373220373230205464202848656c6c6f2c2070726f74656374656420776f726c642920546a2045540a"},
    {"r4_aes_128", {"Standard", 4, 4, 128, "566fa873ee33c797cd3b904fdadf814afa34df9a38f6ed41b984e2c6da2aa6f5",
      "2eeb8814fd599a3dcb08da64982bd7ef0122456a91bae5134273a6db134c87c4",
      "", "", "", 4294967292u, true,
      {{"StdCF", {"AESV2", 16}}}, "StdCF", "StdCF", "", "ef834d081067e6cbef7c1af0c3a7415c"}, "914b90e1bbc3633672841958fd552f49",
     2, "8d65544f10fd459c7e3a1f3284b4640029e911acbfa5286b09cf975f42524028afa39c147a10c6ef93cc04976d60f2f42bd02238a23d49089f18a41070984b7c", "41207469746c65206f6620736f6d65206c656e6774682c206f7665722074776f20626c6f636b73",
     5, "f8c665050aada951bffafb56ac753da89ccc4aa8efb1d4f00297d7bf38098b29ecbf73ea8a87f982ea1d1fcca3bfcd3b8e9a35f5864d9788ad98ea445903035bc576a38f8907acac4f068900117f4726", "4254202f463120313220546620373220373230205464202848656c6c6f2c2070726f74656374656420776f726c642920546a2045540a"},
    {"r4_rc4_clear_metadata", {"Standard", 4, 4, 128, "566fa873ee33c797cd3b904fdadf814afa34df9a38f6ed41b984e2c6da2aa6f5",
      "faba342a05060977c5989f3775a761ca0122456a91bae5134273a6db134c87c4",
      "", "", "", 4294967292u, false,
      {{"StdCF", {"V2", 16}}}, "StdCF", "StdCF", "", "ef834d081067e6cbef7c1af0c3a7415c"}, "0bfb20fde819e0e4f0dcf79e870cdc27",
     2, "d185cda84647693455f5eabb3929d94dc1edb85844b9f5ad85ef36003d9815984d4e6a2489e54d", "41207469746c65206f6620736f6d65206c656e6774682c206f7665722074776f20626c6f636b73",
     5, "e31e0c582b49e7cc5c6b9fe51c68280980a6ea224b7491df5008692b0a106d14d04e09389bb5a4cd27d4ae74865ec5be88b0d45c9fd7", "4254202f463120313220546620373220373230205464202848656c6c6f2c2070726f74656374656420776f726c642920546a2045540a"},
    {"r4_aes_clear_metadata", {"Standard", 4, 4, 128, "566fa873ee33c797cd3b904fdadf814afa34df9a38f6ed41b984e2c6da2aa6f5",
      "faba342a05060977c5989f3775a761ca0122456a91bae5134273a6db134c87c4",
      "", "", "", 4294967292u, false,
      {{"StdCF", {"AESV2", 16}}}, "StdCF", "StdCF", "", "ef834d081067e6cbef7c1af0c3a7415c"}, "0bfb20fde819e0e4f0dcf79e870cdc27",
     2, "a19a7a8c82a8b62804cb4ddc351687f30043ec7c77dc786fc78db960f31bc7fda93d8ef0306403c50211d0b796421d1bc9825d2219a4f29da1a5daf865269196", "41207469746c65206f6620736f6d65206c656e6774682c206f7665722074776f20626c6f636b73",
     5, "677c4b41cd1f2e8db489392444fe68f7e8f20156f4718623256f91b8b45ec9d1637d75afee808c9a64d596151b05027b6edad066635bd171bd2cb9deefb8a9927f774060ed40a0d04b96a4475448f242", "4254202f463120313220546620373220373230205464202848656c6c6f2c2070726f74656374656420776f726c642920546a2045540a"},
    {"r5_aes_256", {"Standard", 5, 5, 256, "5d893b20fd97dc1f5694f84629612cd187c2c4f0291474c04aaa68a553deae29cbd939442354848a72708f641eec507b",
      "76544c766ce5e04513c3aac37d4f0a59e2d07bbbcc9ca45286eb1df08fe86546632af9f8c99385401b9051b6242783b8",
      "3a83b53784cd0b5ec8c0ea2b2c9dd33452b83329861156c77450bfa13f8f4e73", "7a1b608a6f5d418b64eb9c91b3d1bc0166be64875a9d60e3a71cd2bce75ca44f", "882ff8e467265d4074554bbd6d0077e5", 4294967292u, true,
      {{"StdCF", {"AESV3", 32}}}, "StdCF", "StdCF", "", "ef834d081067e6cbef7c1af0c3a7415c"}, "5780c8e9a10ca333423c9e5e37b07e840356017e9ec9f5223e28ca1b2beb3e7e",
     2, "ba5e1c62326c001f0ed2f2a6d0475f8f8956b0a5b7ca1822edf496f67634ce2f0108b036dd54dee79afa60d61d6a3079e654611dee9a74b28ccaced4407f5d6b", "41207469746c65206f6620736f6d65206c656e6774682c206f7665722074776f20626c6f636b73",
     5, "1ffbde0c10f99994d3007ca1da379f1b473b62851aa93e01bab65b3ec74169b37c0dc089bd12cb8ca90ac8927aede16d5f817273b86c9cf0c1b077b00e8852c51dacad0c512c69e58439cde41829d4a4", "4254202f463120313220546620373220373230205464202848656c6c6f2c2070726f74656374656420776f726c642920546a2045540a"},
    {"r6_aes_256", {"Standard", 5, 6, 256, "83cd4217fd0a85eaf084dff1d8222ac914271c248a139bab257fc4dd4d0f1b98983d12a7d8c6c64d33b9f00ece42698d",
      "46fae2de4b154050079712290d616cbca85ee608483de480673841710bafe3f94ed103dce49c762db848a4b12a8204aa",
      "c5cd70b7b37fcc57f8796ffb1f3780114a99d4d034fa18c9de705317dca5a03d", "fee5ee1cf95c6df97fe98ef7e842174faa66e93051ec33aaa379fb5beca3d926", "99bc4939d14c1e0d6626db154aca1c42", 4294967292u, true,
      {{"StdCF", {"AESV3", 32}}}, "StdCF", "StdCF", "", "ef834d081067e6cbef7c1af0c3a7415c"}, "b53d6032f21e1d758b2e3774885c883ba70acdf04c242a5a98265ea11c66980b",
     2, "5368e935225a8485746d187e5947444de43f41d8cfd4711600a812dc9d4967feff9d6bb0435cae43a8b0bc041367ee25aff703fce16cc76c92e35a73b81d90e6", "41207469746c65206f6620736f6d65206c656e6774682c206f7665722074776f20626c6f636b73",
     5, "a03bbfa53af2f09c5fe9e2411c3c2bf88477197752eff544b58532f72130718d929dd0a497f0d5ebe1aabc92759f63e536529309b04af72a26ebdbd3c17cf75d7fa9385750459bf42ee4fe4c87c62bf2", "4254202f463120313220546620373220373230205464202848656c6c6f2c2070726f74656374656420776f726c642920546a2045540a"},
    {"r6_clear_metadata", {"Standard", 5, 6, 256, "2b011a56ecc5c50e5c231eb35c0bc9490b5e3a321dfb29559326b9bb08c78a0bb81fdd51be0c9ad81de3497a028dab11",
      "c7a17f5719e473e88789652fcb123cdec0b14bdfc4c5a3eee63dcd79a9564c463b1bfb3f9c1ea2e1bb3011151bba6bcd",
      "3aa58846b6db9172bee97899c2b68a250b40540d2ab783998547280b8a3d374f", "08dd5c1a9f6b9554f98bc33a9213472fb79070e078a93e106bb96cbe4cd21e24", "5610c1f3c2104ac30521a652265920dd", 4294967292u, false,
      {{"StdCF", {"AESV3", 32}}}, "StdCF", "StdCF", "", "ef834d081067e6cbef7c1af0c3a7415c"}, "21c887b2930e184bcce92ab2ac049d8e1728a609ed187b9646bef5e354b34088",
     2, "189997ea5b79ca53cfcad1930dfa88af41dfe150dcc94630fcd85e4f4572d606eadd0ae7b9adb36f642bfe31e3b82fa53b11b658dc2972e3993f04e3dbde0b62", "41207469746c65206f6620736f6d65206c656e6774682c206f7665722074776f20626c6f636b73",
     5, "57af82a6fe81dbe021ab7faf1a568de5d190f5189b152eab66f08eb62ea52d233a42f6656d658c9421f593ce2c9f320b22ca37ef6b1460b930bfb829b1ab64954c63ea5f6ab852f3f3ffa44c5b323f53", "4254202f463120313220546620373220373230205464202848656c6c6f2c2070726f74656374656420776f726c642920546a2045540a"},
};

struct user_password_case
{
    const char* name;
    dictionary_fixture dict;
};

// qpdf --encrypt user owner ...: the empty password opens none of them.
const user_password_case user_password_cases[] = {
    {"user_r2", {"Standard", 1, 2, 40, "94e8094419662a774442fb072e3d9f19e9d130ec09a4d0061e78fe920f7ab62f",
      "29bb688a40b26627bccf988ae7c4cb982f08d20f6e99208264313b74356bd7eb",
      "", "", "", 4294967292u, true,
      {}, "Identity", "Identity", "", "ef834d081067e6cbef7c1af0c3a7415c"}},
    {"user_r3", {"Standard", 2, 3, 128, "0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671",
      "c50dfd5ccc7f12fc920a2b82f202bbf50122456a91bae5134273a6db134c87c4",
      "", "", "", 4294967292u, true,
      {}, "Identity", "Identity", "", "ef834d081067e6cbef7c1af0c3a7415c"}},
    {"user_r4_aes", {"Standard", 4, 4, 128, "0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671",
      "c50dfd5ccc7f12fc920a2b82f202bbf50122456a91bae5134273a6db134c87c4",
      "", "", "", 4294967292u, true,
      {{"StdCF", {"AESV2", 16}}}, "StdCF", "StdCF", "", "ef834d081067e6cbef7c1af0c3a7415c"}},
    {"user_r5", {"Standard", 5, 5, 256, "da960bc49400ce48d29600f3060f018e500be301a0ecde706a18a3c824848f7057e6dc1f8df47b1a90d931c8ac847287",
      "993d1b53cdad7aa5bf1f010f42feac56a3ecc1568c2f4076dcf946c7a2ea1aec694ca32e08929d9cb6feac2bcefb13f9",
      "e4cbd041092c28bfb121a5a02bc3a9df1e249ed76b77725d985ed64616a3e05e", "407464effc15cd770a26c384bb3240a4ca0edb8c245f2b182f9b99f68c5ba69c", "45a89a99e5fbd99272699ab8f2a73e51", 4294967292u, true,
      {{"StdCF", {"AESV3", 32}}}, "StdCF", "StdCF", "", "ef834d081067e6cbef7c1af0c3a7415c"}},
    {"user_r6", {"Standard", 5, 6, 256, "d29a32300dc086a33678d7f29eb0f0109f3a4e871dca63341f1caa6e5bc7980b6b9982c1721eaf789b41c0a8d88d21e4",
      "c6af6d750ac4c3b318553c65cccdc9fb7d45201fe419c0f6fd2386246beb59a62d8a06eddd76481804a0555339968fbb",
      "bf82a557c476224bae7954ab71a310f4f09344562db7a7a088d672002f237c40", "0f9b6d0c5c9a1cf18ffe7b7bd93512e512ceb0c4a098a83146800c653eb9fb09", "36d5444e0ef320739b176766b5d4afb6", 4294967292u, true,
      {{"StdCF", {"AESV3", 32}}}, "StdCF", "StdCF", "", "ef834d081067e6cbef7c1af0c3a7415c"}},
};

const known_answer& answer(const std::string& name)
{
    for (const known_answer& a : known_answers)
        if (name == a.name)
            return a;
    throw std::logic_error("no known answer " + name);
}

std::string printable(const ::testing::TestParamInfo<known_answer>& info) { return info.param.name; }

class known_answer_test : public ::testing::TestWithParam<known_answer>
{
};

TEST_P(known_answer_test, derives_the_file_key_and_decrypts_the_string_and_the_stream)
{
    const known_answer& a = GetParam();
    const encryption_dictionary e = a.dict.dictionary();
    const security_handler h(e);
    EXPECT_EQ(to_hex(h.file_key()), a.file_key);
    EXPECT_EQ(h.encrypts_metadata(), e.encrypt_metadata);

    std::string s = from_hex(a.string_cipher);
    h.decrypt_string(a.string_object, 0, s);
    EXPECT_EQ(to_hex(s), a.string_plain);
    std::vector<char> hex_string;
    for (char c : from_hex(a.string_cipher))
        hex_string.push_back(c);
    h.decrypt_string(a.string_object, 0, hex_string);
    EXPECT_EQ(to_hex(text_of(hex_string)), a.string_plain);

    const std::string data = from_hex(a.stream_cipher);
    EXPECT_EQ(to_hex(text_of(h.decrypt_stream(a.stream_object, 0, data.data(), data.size()))), a.stream_plain);
}

TEST_P(known_answer_test, data_given_in_steps_decrypts_as_a_whole)
{
    const known_answer& a = GetParam();
    const security_handler h(a.dict.dictionary());
    const std::string data = from_hex(a.stream_cipher);
    // Steps shorter than a block, of a block, straddling blocks.
    for (std::size_t step : {1, 5, 15, 16, 17, 33}) {
        stream_decryptor d = h.stream_decryptor_for(a.stream_object, 0);
        std::vector<char> out;
        for (std::size_t at = 0; at < data.size(); at += step)
            d.update(data.data() + at, std::min(step, data.size() - at), out);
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
    const std::string other =
        to_hex(text_of(h.decrypt_stream(a.stream_object + 1, 0, data.data(), data.size())));
    const std::string other_generation =
        to_hex(text_of(h.decrypt_stream(a.stream_object, 1, data.data(), data.size())));
    if (e.v == 5) {
        EXPECT_EQ(other, a.stream_plain);
        EXPECT_EQ(other_generation, a.stream_plain);
    } else {
        EXPECT_NE(other, a.stream_plain);
        EXPECT_NE(other_generation, a.stream_plain);
    }
}

INSTANTIATE_TEST_SUITE_P(qpdf, known_answer_test, ::testing::ValuesIn(known_answers), printable);

TEST(security_handler, metadata_left_clear_changes_the_key_of_revision_4_only)
{
    // The key of revision 4 covers EncryptMetadata; that of 6 does not.
    EXPECT_NE(answer("r4_rc4_clear_metadata").file_key, std::string(answer("r4_rc4_128").file_key));
    EXPECT_FALSE(security_handler(answer("r4_aes_clear_metadata").dict.dictionary()).encrypts_metadata());
    // Read with EncryptMetadata true, the clear-metadata file's key no
    // longer opens it.
    encryption_dictionary e = answer("r4_rc4_clear_metadata").dict.dictionary();
    e.encrypt_metadata = true;
    EXPECT_THROW(security_handler{e}, unsupported_pdf);
    e = answer("r6_clear_metadata").dict.dictionary();
    e.encrypt_metadata = true;
    EXPECT_EQ(to_hex(security_handler(e).file_key()), answer("r6_clear_metadata").file_key);
}

class user_password_test : public ::testing::TestWithParam<user_password_case>
{
};

TEST_P(user_password_test, is_refused_as_not_supported)
{
    try {
        security_handler h(GetParam().dict.dictionary());
        FAIL() << "opened";
    } catch (const unsupported_pdf& e) {
        EXPECT_STREQ(e.what(), "Protected PDF is not supported.");
    }
}

INSTANTIATE_TEST_SUITE_P(qpdf, user_password_test, ::testing::ValuesIn(user_password_cases),
                         [](const ::testing::TestParamInfo<user_password_case>& info) {
                             return std::string(info.param.name);
                         });

struct refusal
{
    const char* name;
    const char* base;
    std::function<void(encryption_dictionary&)> change;
    bool damaged; // invalid_pdf; else unsupported_pdf
};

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
    encryption_dictionary e = answer(GetParam().base).dict.dictionary();
    GetParam().change(e);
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
        encryption_dictionary e = answer(name).dict.dictionary();
        e.o += std::string(80, '\0');
        e.u += std::string(80, '\0');
        e.ue += std::string(16, '\0');
        EXPECT_EQ(to_hex(security_handler(e).file_key()), answer(name).file_key) << name;
    }
}

TEST(security_handler, the_key_length_of_v4_defaults_to_the_stream_filter_s)
{
    // /Length is optional with V 4; the crypt filter's gives it, in bytes
    // (qpdf, Acrobat) or in bits, else 128 bits.
    for (int cf_length : {16, 128, 0}) {
        encryption_dictionary e = answer("r4_rc4_128").dict.dictionary();
        e.length = 0;
        e.cf["StdCF"].length = cf_length;
        EXPECT_EQ(to_hex(security_handler(e).file_key()), answer("r4_rc4_128").file_key) << cf_length;
    }
    // /Length, when there, wins: read as 40 bits, the key no longer opens U.
    encryption_dictionary e = answer("r4_rc4_128").dict.dictionary();
    e.length = 40;
    EXPECT_THROW(security_handler{e}, unsupported_pdf);
}

TEST(security_handler, crypt_filters_choose_the_method_per_stream)
{
    const known_answer& a = answer("r4_aes_128");
    const std::string data = from_hex(a.stream_cipher);
    encryption_dictionary e = a.dict.dictionary();
    // Streams left clear by default, one stream named to its filter.
    e.stm_f = "Identity";
    const security_handler h(e);
    EXPECT_FALSE(h.decrypts_streams());
    EXPECT_TRUE(h.decrypts_streams("StdCF"));
    EXPECT_TRUE(h.decrypts_strings());
    EXPECT_EQ(text_of(h.decrypt_stream(a.stream_object, 0, data.data(), data.size())), data);
    EXPECT_EQ(to_hex(text_of(h.decrypt_stream(a.stream_object, 0, data.data(), data.size(), "StdCF"))),
              a.stream_plain);
    // The other way round: an explicit Identity, a name the /CF dictionary
    // lacks, and a filter whose method is None leave a stream as it is.
    e = a.dict.dictionary();
    e.cf["Clear"] = crypt_filter{"None", 0};
    const security_handler g(e);
    EXPECT_TRUE(g.decrypts_streams());
    for (const char* clear : {"Identity", "Missing", "Clear"}) {
        EXPECT_FALSE(g.decrypts_streams(clear)) << clear;
        EXPECT_EQ(text_of(g.decrypt_stream(a.stream_object, 0, data.data(), data.size(), clear)), data) << clear;
    }
    // Strings follow StrF alone.
    e.str_f = "Identity";
    std::string s = from_hex(a.string_cipher);
    security_handler(e).decrypt_string(a.string_object, 0, s);
    EXPECT_EQ(s, from_hex(a.string_cipher));
    // An RC4 crypt filter in an AES file.
    const known_answer& rc4 = answer("r4_rc4_128");
    e = rc4.dict.dictionary();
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
        const known_answer& a = answer(name);
        const security_handler h(a.dict.dictionary());
        const std::string data = from_hex(a.stream_cipher);
        const std::string plain = from_hex(a.stream_plain);
        const auto decrypt = [&](std::size_t size) {
            return text_of(h.decrypt_stream(a.stream_object, 0, data.data(), size));
        };
        // Nothing, part of the initialisation vector, the vector alone.
        EXPECT_EQ(decrypt(0), "") << name;
        EXPECT_EQ(decrypt(10), "") << name;
        EXPECT_EQ(decrypt(16), "") << name;
        // A block less, and a block less and some: the last whole block's
        // plaintext has no valid padding and is kept.
        const std::size_t blocks = (data.size() - 16) / 16;
        ASSERT_EQ(data.size() % 16, 0u);
        ASSERT_GE(blocks, 3u);
        EXPECT_EQ(decrypt(data.size() - 16), plain.substr(0, (blocks - 1) * 16)) << name;
        EXPECT_EQ(decrypt(data.size() - 5), plain.substr(0, (blocks - 1) * 16)) << name;
        // Last block damaged: its plaintext (padding or not) is noise, the
        // blocks before it decrypt.
        std::string damaged = data;
        damaged[damaged.size() - 1] ^= 0x55;
        const std::string out =
            text_of(h.decrypt_stream(a.stream_object, 0, damaged.data(), damaged.size()));
        EXPECT_EQ(out.substr(0, (blocks - 1) * 16), plain.substr(0, (blocks - 1) * 16)) << name;
        EXPECT_LE(out.size(), blocks * 16) << name;
    }
}

TEST(security_handler, rc4_empty_data_stays_empty)
{
    const security_handler h(answer("r2_rc4_40").dict.dictionary());
    EXPECT_TRUE(h.decrypt_stream(5, 0, nullptr, 0).empty());
    std::string s;
    h.decrypt_string(2, 0, s);
    EXPECT_EQ(s, "");
}

} // namespace
