/*
 * Tests minisign checking. decode_minisign_key turns a Base64 public key text into a MinisignKey,
 * and verify_minisign checks a Base64 .minisig text against data with that key, giving each kind
 * of failure its own text. Two signers are made once for the suite: tests sign with one and, where
 * needed, use the other to make a signature from a different key.
 */
#include "services/update/self_update_minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/http_test_server.hpp"

namespace vorin {
namespace {

using test::loopback::base64;
using test::loopback::MinisignSigner;

// Base64-decodes text with newlines ignored. The output buffer is sized to the input, which is
// never shorter than what it decodes to, and is then cut to the decoded length.
std::string decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                    text.size(), "\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// The signature algorithm of a Base64 .minisig text: "Ed" or "ED".
std::string algorithm_of(const std::string& signature) {
  std::string file = decode(signature);
  // The line after the untrusted comment holds the Base64 signature, and the first two bytes of
  // that signature name the algorithm.
  std::string line = file.substr(file.find('\n') + 1);
  return decode(line.substr(0, line.find('\n'))).substr(0, 2);
}

class Minisign : public ::testing::Test {
 protected:
  // The signers are made once for the whole suite and freed in TearDownTestSuite, and the static
  // pointers are null outside that span.
  static void SetUpTestSuite() {
    signer = new MinisignSigner();
    other = new MinisignSigner();
  }
  static void TearDownTestSuite() {
    delete signer;
    delete other;
  }
  // A failed decode is recorded as a test failure and gives a default MinisignKey, so the calling
  // test goes on and fails at verification instead of throwing.
  static MinisignKey key_of(const MinisignSigner& s) {
    auto key = decode_minisign_key(s.public_key());
    EXPECT_TRUE(key) << key.error();
    return key.value_or(MinisignKey{});
  }

  static MinisignSigner* signer;
  static MinisignSigner* other;
};

MinisignSigner* Minisign::signer = nullptr;
MinisignSigner* Minisign::other = nullptr;

TEST_F(Minisign, VerifiesBothAlgorithmsAndRefusesTamperedBytes) {
  const std::string data =
      "\x7f"
      "ELF installer bytes";
  // legacy false gives the ED signature and true gives the legacy Ed one. Each must verify, and
  // neither may verify data with its last bit flipped or with one byte appended.
  for (bool legacy : {false, true}) {
    std::string signature = signer->sign(data, legacy);
    EXPECT_EQ(algorithm_of(signature), legacy ? "Ed" : "ED");
    EXPECT_TRUE(verify_minisign(key_of(*signer), signature, data)) << legacy;
    std::string tampered = data;
    tampered.back() ^= 1;
    EXPECT_EQ(verify_minisign(key_of(*signer), signature, tampered),
              std::unexpected(std::string(kBadSignatureText)))
        << legacy;
    EXPECT_EQ(verify_minisign(key_of(*signer), signature, data + "x"),
              std::unexpected(std::string(kBadSignatureText)))
        << legacy;
  }
}

TEST_F(Minisign, ASignatureOfAnotherKeyIsNamedAsSuch) {
  std::string signature = other->sign("data");
  EXPECT_EQ(verify_minisign(key_of(*signer), signature, "data"),
            std::unexpected(std::string(kOtherKeyText)));
}

TEST_F(Minisign, AnAlteredTrustedCommentIsRefused) {
  std::string file = decode(signer->sign("data", false, "timestamp:1 file:update"));
  auto at = file.find("file:update");
  ASSERT_NE(at, std::string::npos);
  // Both texts are 11 characters, so only the trusted comment changes and the signature lines stay
  // intact. The file is then Base64-encoded again for verify_minisign.
  file.replace(at, 11, "file:forged");
  EXPECT_EQ(verify_minisign(key_of(*signer), base64(file), "data"),
            std::unexpected(std::string(kBadTrustedCommentText)));
}

TEST_F(Minisign, MalformedTextsAreRefused) {
  // Empty text, text that is not Base64, too few lines, a single line, and a public key given in
  // place of a signature all get the same malformed-signature message.
  for (const std::string& signature :
       {std::string(""), std::string("not base64!"), base64("untrusted comment: x\nshort\n"),
        base64("one line only"), signer->public_key()})
    EXPECT_EQ(verify_minisign(key_of(*signer), signature, "data"),
              std::unexpected(std::string("The signature is not a minisign signature")))
        << signature;
  // Likewise for keys: among the refused texts, a signature text is refused as a key.
  for (const std::string& key :
       {std::string(""), std::string("@@"), base64("untrusted comment: x\n"), signer->sign("data")})
    EXPECT_EQ(decode_minisign_key(key),
              std::unexpected(std::string("The public key is not a minisign public key")))
        << key;
}

}  // namespace
}  // namespace vorin
