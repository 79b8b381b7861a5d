// Encryption of stored cloud keys with the host's key pair: round trips, and every way a
// stored key can be unusable (damaged text, unknown mode; a wrong key is driven end to end).
#include "identity/rsa_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Key_Pair {
  secure_string private_pem;
  std::string public_pem;
  Key_Pair() { EXPECT_TRUE(generate_rsa_key_pair(2048, private_pem, public_pem)); }
};

const Key_Pair& keys() {
  static const Key_Pair pair;
  return pair;
}

std::string encrypt(const std::string& plain, const std::string& pem, bool base64 = true,
                    int mode = RSA_CODEC_OAEP_SHA256) {
  return RSA_Encoder(plain.data(), plain.size(), pem.data(), pem.size(), base64, mode).str();
}

// The plain text, or "<failed>".
std::string decrypt(const std::string& cipher, const secure_string& pem = keys().private_pem,
                    bool base64 = true, int mode = RSA_CODEC_OAEP_SHA256) {
  RSA_Decoder decoder(cipher.data(), cipher.size(), pem.data(), pem.size(), base64, mode);
  if (!decoder) return "<failed>";
  return std::string(reinterpret_cast<const char*>(decoder.get()), decoder.length());
}

// Any key text round trips in base64 (one line; line breaks and blanks accepted when
// read); OAEP is randomised.
TEST(RsaCodec, RoundTrips) {
  const std::string& pub = keys().public_pem;
  for (const std::string& text : {std::string("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"),
                                  std::string("x"), std::string("bin\0ary", 7),
                                  std::string(190, 'k')}) {
    std::string cipher = encrypt(text, pub);
    EXPECT_EQ(cipher.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(decrypt(cipher), text);
    for (size_t i = 64; i < cipher.size(); i += 65) cipher.insert(i, "\n");
    EXPECT_EQ(decrypt(" " + cipher + "\r\n"), text);
  }
  EXPECT_NE(encrypt("k", pub), encrypt("k", pub));
}

TEST(RsaCodec, UnusableInputIsRefused) {
  const std::string good = encrypt("secret", keys().public_pem);
  std::string flipped = good;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const secure_string garbage_key =
      "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  const std::string cut = good.substr(0, good.size() - 4);
  for (const std::string& bad : {flipped, cut, std::string()})
    EXPECT_EQ(decrypt(bad), "<failed>") << bad;
  EXPECT_EQ(decrypt(good, keys().private_pem, true, 2), "<failed>");  // unknown mode
  EXPECT_EQ(decrypt(good, garbage_key) + decrypt(good, secure_string()), "<failed><failed>");
  // 2048-bit OAEP with SHA-256 carries at most 190 bytes.
  EXPECT_EQ(encrypt(std::string(191, 'k'), keys().public_pem), "");
  EXPECT_EQ(encrypt("k", "not a key"), "");
  EXPECT_EQ(encrypt("k", keys().public_pem, true, 0), "");
}

}  // namespace
