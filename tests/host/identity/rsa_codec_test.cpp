// Encryption of stored cloud keys with the host's key pair: round trips, and every way a
// stored key can be unusable (wrong key, damaged text, unknown mode).
#include "identity/rsa_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Key_Pair {
  secure_string private_pem;
  std::string public_pem;
};

const Key_Pair& key_pair(int which) {
  static Key_Pair pairs[2];
  static bool made = [] {
    for (auto& p : pairs)
      if (!generate_rsa_key_pair(2048, p.private_pem, p.public_pem)) return false;
    return true;
  }();
  EXPECT_TRUE(made);
  return pairs[which];
}

std::string encrypt(const std::string& plain, const std::string& public_pem, bool base64 = true) {
  RSA_Encoder encoder(plain.data(), plain.size(), public_pem.data(), public_pem.size(), base64,
                      RSA_CODEC_OAEP_SHA256);
  return encoder.str();
}

std::string decrypt(const std::string& cipher, const secure_string& private_pem, bool base64 = true,
                    int mode = RSA_CODEC_OAEP_SHA256, bool* ok = nullptr) {
  RSA_Decoder decoder(cipher.data(), cipher.size(), private_pem.data(), private_pem.size(), base64,
                      mode);
  if (ok != nullptr) *ok = static_cast<bool>(decoder);
  return decoder ? std::string(reinterpret_cast<const char*>(decoder.get()), decoder.length())
                 : std::string("<failed>");
}

TEST(RsaCodec, RoundTrips) {
  const std::string texts[] = {"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "x",
                               std::string("bin\0ary", 7), "\xE4\xB8\xAD key"};
  for (const auto& text : texts) {
    const std::string cipher = encrypt(text, key_pair(0).public_pem);
    ASSERT_FALSE(cipher.empty());
    EXPECT_EQ(cipher.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(decrypt(cipher, key_pair(0).private_pem), text);
    EXPECT_EQ(decrypt(encrypt(text, key_pair(0).public_pem, false), key_pair(0).private_pem, false),
              text);
  }
  // OAEP is randomised: the same key never gives the same text twice.
  EXPECT_NE(encrypt("k", key_pair(0).public_pem), encrypt("k", key_pair(0).public_pem));
  // A private key PEM serves for encryption too.
  const std::string from_private(key_pair(0).private_pem.begin(), key_pair(0).private_pem.end());
  EXPECT_EQ(decrypt(encrypt("k2", from_private), key_pair(0).private_pem), "k2");
}

TEST(RsaCodec, LineBrokenBase64IsAccepted) {
  std::string cipher = encrypt("secret", key_pair(0).public_pem);
  for (size_t i = 64; i < cipher.size(); i += 65) cipher.insert(i, "\n");
  EXPECT_EQ(decrypt(" " + cipher + "\r\n", key_pair(0).private_pem), "secret");
}

TEST(RsaCodec, DecoderRefusesUnusableInput) {
  const std::string good = encrypt("secret", key_pair(0).public_pem);
  std::string flipped = good;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  struct Bad_Case {
    const char* name;
    std::string cipher;
    const secure_string* key;
    int mode;
  } cases[] = {
      {"other key pair", good, &key_pair(1).private_pem, RSA_CODEC_OAEP_SHA256},
      {"damaged ciphertext", flipped, &key_pair(0).private_pem, RSA_CODEC_OAEP_SHA256},
      {"truncated", good.substr(0, good.size() - 4), &key_pair(0).private_pem,
       RSA_CODEC_OAEP_SHA256},
      {"not base64", "plain-text-key!", &key_pair(0).private_pem, RSA_CODEC_OAEP_SHA256},
      {"empty", "", &key_pair(0).private_pem, RSA_CODEC_OAEP_SHA256},
      {"unknown mode", good, &key_pair(0).private_pem, 2},
  };
  for (const auto& c : cases) {
    bool ok = true;
    decrypt(c.cipher, *c.key, true, c.mode, &ok);
    EXPECT_FALSE(ok) << c.name;
  }
  const secure_string garbage_key =
      "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  bool ok = true;
  decrypt(good, garbage_key, true, RSA_CODEC_OAEP_SHA256, &ok);
  EXPECT_FALSE(ok);
  decrypt(good, secure_string(), true, RSA_CODEC_OAEP_SHA256, &ok);
  EXPECT_FALSE(ok);
}

TEST(RsaCodec, EncoderRefusesWhatItCannotProtect) {
  // 2048-bit OAEP with SHA-256 carries at most 190 bytes.
  EXPECT_FALSE(encrypt(std::string(190, 'k'), key_pair(0).public_pem).empty());
  EXPECT_TRUE(encrypt(std::string(191, 'k'), key_pair(0).public_pem).empty());
  EXPECT_TRUE(encrypt("k", "not a key").empty());
  RSA_Encoder wrong_mode("k", 1, key_pair(0).public_pem.data(), key_pair(0).public_pem.size(), true,
                         0);
  EXPECT_FALSE(wrong_mode);
}

}  // namespace
