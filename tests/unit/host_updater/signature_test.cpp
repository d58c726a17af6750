// Signature verification against signatures made by the minisign tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "updater_support.h"

namespace {

using namespace host::updater;
using host::Error;
using host::Result;
using host::Status;
using namespace updater_test;
using testing::HasSubstr;

// The tests compare whole messages, because the text is what tells which check refused the input.
// A tampered signature that failed for the wrong reason would otherwise pass unnoticed.
constexpr const char* kFailed = "The signature verification failed";
constexpr const char* kOtherKey = "The signature was created with a different key than the one provided";
// Covers every structural fault in the tables below: bad Base64 inside a line, a decoded line of
// the wrong length, missing lines and a wrong trusted comment prefix.
constexpr const char* kEncoding = "Invalid encoding in minisign data";
constexpr const char* kAlgorithm = "Unexpected signature algorithm";

// Rewrites one line of a Base64 signature file.
std::string edit_line(const std::string& sig_b64, std::size_t line, const std::function<void(std::string&)>& edit) {
  std::string text = base64_decode(sig_b64);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  // Keeps a last line that has no newline. On output each line gets one, so such a file comes back
  // one byte longer.
  if (start < text.size()) lines.push_back(text.substr(start));
  // `at` throws when the file has fewer lines than the caller expects, so a wrong fixture cannot
  // slip through as an unedited one.
  edit(lines.at(line));
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return base64(out);
}

// Rewrites the bytes behind one Base64 line of a signature file.
std::string edit_decoded_line(const std::string& sig_b64, std::size_t line,
                              const std::function<void(std::string&)>& edit) {
  return edit_line(sig_b64, line, [&](std::string& l) {
    std::string raw = base64_decode(l);
    edit(raw);
    l = base64(raw);
  });
}

// Keys, package and signatures are made once for the whole suite, since each one means running the
// external tool. The tests share them and must copy before changing anything, as
// TamperingIsRefused does with the package.
class Signatures : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    key_ = new MinisignKey(make_minisign_key(dir_->path(), "key"));
    other_ = new MinisignKey(make_minisign_key(dir_->path(), "other"));
    package_ = new std::string("MZ");
    // Multiplying by 7 steps through all 256 byte values, including NUL and newline, so the
    // package is truly binary. It is 5002 bytes long with the "MZ".
    for (int i = 0; i < 5000; ++i) package_->push_back(static_cast<char>(i * 7));
    // The tool signs a file while the tests verify the string, so both must hold the same bytes.
    // This has to come before the first signing.
    write_file(dir_->path() / "package", *package_);
    prehashed_ = new std::string(minisign_sign(*key_, dir_->path() / "package", false));
    legacy_ = new std::string(minisign_sign(*key_, dir_->path() / "package", true));
    other_sig_ = new std::string(minisign_sign(*other_, dir_->path() / "package", false));
  }
  // Null pointers are harmless to delete, so this also copes with a set-up that stopped half-way.
  // The directory goes last, because its destructor removes the files.
  static void TearDownTestSuite() {
    delete other_sig_;
    delete legacy_;
    delete prehashed_;
    delete package_;
    delete other_;
    delete key_;
    delete dir_;
  }
  static Status verify(const std::string& data, const std::string& sig, const std::string& pub) {
    const auto bytes = to_bytes(data);
    return verify_signature(bytes, sig, pub);
  }

  static TempDir* dir_;
  static MinisignKey* key_;
  static MinisignKey* other_;
  static std::string* package_;
  static std::string* prehashed_;
  static std::string* legacy_;
  static std::string* other_sig_;
};
TempDir* Signatures::dir_ = nullptr;
MinisignKey* Signatures::key_ = nullptr;
MinisignKey* Signatures::other_ = nullptr;
std::string* Signatures::package_ = nullptr;
std::string* Signatures::prehashed_ = nullptr;
std::string* Signatures::legacy_ = nullptr;
std::string* Signatures::other_sig_ = nullptr;

TEST_F(Signatures, ToolWritesBothAlgorithms) {
  // The fixtures really are one prehashed and one legacy signature.
  std::string pre, leg;
  // The edit helper serves as a reader here: the lambda copies the two algorithm bytes and the
  // rebuilt signature is dropped.
  edit_decoded_line(*prehashed_, 1, [&](std::string& raw) { pre = raw.substr(0, 2); });
  edit_decoded_line(*legacy_, 1, [&](std::string& raw) { leg = raw.substr(0, 2); });
  EXPECT_EQ(pre, "ED");
  EXPECT_EQ(leg, "Ed");
}

TEST_F(Signatures, GoodSignaturesVerify) {
  for (const std::string* sig : {prehashed_, legacy_}) {
    const Status s = verify(*package_, *sig, key_->pubkey_b64);
    EXPECT_TRUE(s.ok()) << s.error().message;
  }
  // The other key verifies its own signature.
  EXPECT_TRUE(verify(*package_, *other_sig_, other_->pubkey_b64).ok());
}

TEST_F(Signatures, TamperingIsRefused) {
  std::string flipped_package = *package_;
  // An XOR with a non-zero mask changes the byte whatever its value was, so the case cannot turn
  // into a no-op.
  flipped_package[1000] = static_cast<char>(flipped_package[1000] ^ 0x01);
  std::string longer_package = *package_ + "x";

  const struct {
    const char* what;
    // A function instead of a fixed string, so that each change can be applied to the prehashed
    // and the legacy signature alike. The decoded signature line holds 2 algorithm bytes, 8 key id
    // bytes and then the signature proper, hence the indexes 1, 4 and 30 in the cases.
    std::function<std::string(const std::string& sig)> make_sig;
    const std::string* data;
    std::string error;
  } cases[] = {
      {"byte of the package", [](const std::string& s) { return s; }, &flipped_package, kFailed},
      {"package grown by a byte", [](const std::string& s) { return s; }, &longer_package, kFailed},
      {"byte of the signature",
       [](const std::string& s) { return edit_decoded_line(s, 1, [](std::string& raw) { raw[30] ^= 0x20; }); },
       package_, kFailed},
      {"byte of the trusted comment",
       [](const std::string& s) { return edit_line(s, 2, [](std::string& l) { l[l.size() - 1] ^= 0x01; }); },
       package_, kFailed},
      {"byte of the global signature",
       [](const std::string& s) { return edit_decoded_line(s, 3, [](std::string& raw) { raw[5] ^= 0x01; }); },
       package_, kFailed},
      {"key id of the signature",
       [](const std::string& s) { return edit_decoded_line(s, 1, [](std::string& raw) { raw[4] ^= 0x01; }); },
       package_, kOtherKey},
      {"algorithm",
       [](const std::string& s) { return edit_decoded_line(s, 1, [](std::string& raw) { raw[1] = 'X'; }); },
       package_, kAlgorithm},
      {"signature line not Base64",
       [](const std::string& s) { return edit_line(s, 1, [](std::string& l) { l = "@@@@"; }); }, package_,
       kEncoding},
      {"signature line cut short",
       [](const std::string& s) { return edit_decoded_line(s, 1, [](std::string& raw) { raw.pop_back(); }); },
       package_, kEncoding},
      {"global signature cut short",
       [](const std::string& s) { return edit_decoded_line(s, 3, [](std::string& raw) { raw.pop_back(); }); },
       package_, kEncoding},
      {"trusted comment prefix",
       [](const std::string& s) { return edit_line(s, 2, [](std::string& l) { l[0] = 'T'; }); }, package_,
       kEncoding},
      {"lines missing", [](const std::string& s) { return base64(base64_decode(s).substr(0, 40)); }, package_,
       kEncoding},
  };
  for (const std::string* good : {prehashed_, legacy_}) {
    for (const auto& c : cases) {
      const Status s = verify(*c.data, c.make_sig(*good), key_->pubkey_b64);
      ASSERT_FALSE(s.ok()) << c.what;
      EXPECT_EQ(s.error().message, c.error) << c.what;
    }
  }
}

// The signature is genuine and matches the package, but its key id differs. The message must name
// the wrong key and not a failed verification.
TEST_F(Signatures, AnotherKeysSignature) {
  const Status s = verify(*package_, *other_sig_, key_->pubkey_b64);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, kOtherKey);
}

TEST_F(Signatures, UndecodableInputs) {
  // Takes off the final newline and the last five characters of the key line, then puts the
  // newline back. The outer Base64 and the comment line stay intact, so only the inner key line is
  // at fault.
  const std::string key_line_cut = [] {
    std::string text = base64_decode(key_->pubkey_b64);
    return base64(text.substr(0, text.size() - 6) + "\n");
  }();
  const struct {
    const char* what;
    std::string sig, pub;
    std::string error;  // "" with `contains`
    std::string contains = {};
  } cases[] = {
      {"signature not Base64", "not base64!", key_->pubkey_b64, "", "not valid Base64"},
      {"signature not UTF-8", base64("\xFF\xFE\n"), key_->pubkey_b64, "",
       "must be a valid base64 string made from the content of the signing tool's signature file"},
      {"public key not Base64", *prehashed_, "%%%", "", "not valid Base64"},
      {"public key not UTF-8", *prehashed_, base64("\xC0\xAF"), "", "public key could not be decoded"},
      {"public key line cut", *prehashed_, key_line_cut, kEncoding},
      {"public key of one line", *prehashed_, base64("untrusted comment: x\n"), kEncoding},
      {"empty signature", "", key_->pubkey_b64, kEncoding},
  };
  for (const auto& c : cases) {
    const Status s = verify(*package_, c.sig, c.pub);
    ASSERT_FALSE(s.ok()) << c.what;
    // An empty `error` selects the looser check. Faults in the outer Base64 or UTF-8 layer are
    // matched by a part of the message, those inside the minisign data by the full text.
    if (!c.error.empty()) {
      EXPECT_EQ(s.error().message, c.error) << c.what;
    } else {
      EXPECT_THAT(s.error().message, HasSubstr(c.contains)) << c.what;
    }
  }
}

}  // namespace
