/*
 * Tests minisign verification with fixtures signed by one fixed key: both signature forms must
 * verify and return the trusted comment, while a changed package, another key, an edited comment
 * or malformed signature text are refused with their own messages. parse_public_key accepts only
 * the base64 of the whole key file.
 */
#include <gtest/gtest.h>

#include "support/base64.hpp"
#include "update/fixtures.hpp"
#include "update/minisign.hpp"

namespace tessarin::desktop::update {
namespace {

namespace fixtures = test::update_fixtures;

minisign::PublicKey fixture_key() {
  // The setting is the base64 of the whole key.pub, so the file is encoded before parsing.
  auto key = minisign::parse_public_key(test::base64(fixtures::read("key.pub")));
  EXPECT_TRUE(key.has_value()) << key.error().chain();
  return *key;
}

TEST(Minisign, BothSignatureFormsVerifyAndYieldTheTrustedComment) {
  const std::string package = fixtures::read("package.bin");
  for (const char* file : {"prehashed.minisig", "legacy.minisig"}) {
    const auto comment = minisign::verify(fixture_key(), package, fixtures::read(file));
    ASSERT_TRUE(comment.has_value()) << file << ": " << comment.error().chain();
    EXPECT_EQ(*comment,
              "timestamp:1765965600 file:package.bin version:0.15.0 platform:linux-x86_64")
        << file;
  }
}

TEST(Minisign, TamperedOrForeignSignaturesAreRefused) {
  std::string flipped = fixtures::read("package.bin");
  // Flipping one bit of byte 10 must break both the prehashed and the legacy forms.
  flipped[10] ^= 0x01;
  // A byte outside the alphabet in place of the signature line's "/", its last digit.
  std::string high_byte = fixtures::read("prehashed.minisig");
  high_byte[high_byte.find('/')] = '\xFF';
  struct Case {
    const char* what;
    std::string package;
    std::string signature;
    const char* message;
  };
  // Each case expects the whole error chain, not just a prefix.
  const Case cases[] = {
      {"one flipped byte, prehashed", flipped, fixtures::read("prehashed.minisig"),
       "The package's signature does not verify."},
      {"one flipped byte, legacy", flipped, fixtures::read("legacy.minisig"),
       "The package's signature does not verify."},
      {"another key", fixtures::read("package.bin"), fixtures::read("other_key.minisig"),
       "The package was signed with key 9B7092F7573F8125, not with the update key "
       "ACB46CBD48185BB4."},
      {"edited trusted comment", fixtures::read("package.bin"),
       fixtures::read("edited_comment.minisig"),
       "The signature's trusted comment does not verify."},
      {"not a signature", fixtures::read("package.bin"), "untrusted comment: x\n",
       "The signature is not a minisign signature."},
      {"a byte outside the base64 alphabet", fixtures::read("package.bin"), high_byte,
       "The signature is not a minisign signature."},
  };
  for (const Case& c : cases) {
    const auto verified = minisign::verify(fixture_key(), c.package, c.signature);
    ASSERT_FALSE(verified.has_value()) << c.what;
    EXPECT_EQ(verified.error().chain(), c.message) << c.what;
  }
}

TEST(Minisign, ThePublicKeySettingIsTheBase64OfAWholeKeyFile) {
  const std::string file = fixtures::read("key.pub");
  // The 56 characters after the first line: the bare key line without the file around it.
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  // Empty text, the bare key line, its base64, the whole file's base64 with a trailing newline,
  // and non-base64 text all fail with one message.
  for (const std::string& setting : {std::string(), key_line, test::base64(key_line),
                                     test::base64(file) + "\n", std::string("!!!!")}) {
    const auto key = minisign::parse_public_key(setting);
    ASSERT_FALSE(key.has_value()) << setting;
    EXPECT_EQ(key.error().chain(),
              "The update public key is not the base64 text of a minisign public key.");
  }
  // Pins the accepted setting's length at 152 characters.
  EXPECT_EQ(test::base64(file).size(), 152u);
}

}  // namespace
}  // namespace tessarin::desktop::update
