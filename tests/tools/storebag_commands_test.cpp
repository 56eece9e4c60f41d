// veltra-storebag's commands on real files: what it makes, the daemon's own code must take.
#include "storebag/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/property_list.h"
#include "config/storebag_container.h"
#include "config/storebag_key.h"
#include "storebag/signing.h"

namespace veltrad {
namespace {

using storebag::Outcome;
using testing::HasSubstr;

const Dictionary kStorebag{{"release", Dictionary{{"mivo", Dictionary{{"active", true}}}}},
                           {"version", "1.2"}};

class StorebagCommands : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/storebag_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    _directory = pattern;
    const Outcome made = storebag::keygen(path("keys"), SigningKey::kFewestBits);
    ASSERT_TRUE(made.done) << made.text;
    EXPECT_EQ(made.text, privateKey() + "\n" + publicKey() + "\n");
  }
  void TearDown() override { std::filesystem::remove_all(_directory); }

  std::string path(const std::string& name) const { return _directory + "/" + name; }
  std::string privateKey() const { return path("keys/privateKey.pem"); }
  std::string publicKey() const { return path("keys/publicKey.der"); }
  std::string file(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  static std::string read(const std::string& path) {
    std::ostringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return bytes.str();
  }
  static unsigned modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 0777;
  }

 private:
  std::string _directory;
};

TEST_F(StorebagCommands, KeygenMakesAPairAndNeverOverwritesOne) {
  EXPECT_EQ(modeOf(privateKey()), 0600u);
  const auto key = StorebagKey::fromDER(read(publicKey()));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->modulusBits(), 2'048);

  const std::string pem = read(privateKey());
  std::filesystem::remove(publicKey());
  const Outcome again = storebag::keygen(path("keys"), SigningKey::kFewestBits);
  EXPECT_FALSE(again.done);
  EXPECT_THAT(again.text, HasSubstr(privateKey() + ": exists already"));
  EXPECT_EQ(read(privateKey()), pem);
  EXPECT_FALSE(std::filesystem::exists(publicKey()));
}

TEST_F(StorebagCommands, SignsEveryFormSoThatItVerifiesAndShows) {
  const std::string json = writeJSON(kStorebag);
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"a.plist", writeXMLPropertyList(kStorebag)},
      {"b.plist", writeBinaryPropertyList(kStorebag)},
      {"c.json", json}};
  for (const auto& [name, bytes] : forms) {
    const std::string in = file(name, bytes);
    const std::string out = path(name + ".signed");
    const Outcome sign = storebag::sign(privateKey(), in, out);
    ASSERT_TRUE(sign.done) << sign.text;
    EXPECT_TRUE(storebag::verify(publicKey(), out).done) << name;

    const auto container = parseStorebagContainer(read(out));
    ASSERT_TRUE(container);
    const auto decoded = decodeStorebagContainer(container.value());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(parseStorebagBag(decoded->bag), kStorebag) << name;
    if (name != "c.json") {
      EXPECT_EQ(decoded->bag, bytes) << "signed as it is: " << name;
    }

    for (const std::string& shown : {in, out}) {
      EXPECT_EQ(storebag::show(shown, true).text, json + "\n") << shown;
      const auto pretty = parseJSON(storebag::show(shown, false).text);
      ASSERT_TRUE(pretty);
      EXPECT_EQ(pretty.value(), Value(kStorebag)) << shown;
    }
  }
}

TEST_F(StorebagCommands, SignRefusesWhatTheDaemonWouldNotTake) {
  Dictionary deep;
  for (int i = 0; i < 40; ++i) deep = Dictionary{{"deeper", deep}};
  const std::vector<std::pair<std::string, const char*>> inputs = {
      {"", "neither a property list nor JSON"},
      {"hello", "neither a property list nor JSON"},
      {"[1,2]", "no dictionary"},
      {"{\"a\":", "JSON, byte"},
      {writeXMLPropertyList(Array{}), "no dictionary"},
      {writeXMLPropertyList(deep), "beyond what the daemon takes"},
      {writeXMLPropertyList(Dictionary{{"note", std::string(1'800'000, 'x')}}), "the daemon takes 2097152"},
  };
  for (const auto& [bytes, reason] : inputs) {
    const Outcome sign = storebag::sign(privateKey(), file("in", bytes), path("out"));
    EXPECT_FALSE(sign.done);
    EXPECT_THAT(sign.text, HasSubstr(reason));
    EXPECT_FALSE(std::filesystem::exists(path("out"))) << reason;
  }
  EXPECT_THAT(storebag::sign(publicKey(), file("in", "{}"), path("out")).text,
              HasSubstr("RSA private key in PEM"));
  EXPECT_THAT(storebag::sign(privateKey(), path("nowhere"), path("out")).text, HasSubstr("nowhere"));
  EXPECT_THAT(storebag::sign(privateKey(), file("in", "{}"), path("no/out")).text, HasSubstr("no/out"));
}

TEST_F(StorebagCommands, VerifyNamesTheStepThatFails) {
  const auto key = SigningKey::load(privateKey());
  ASSERT_TRUE(key);
  const std::string bag = writeXMLPropertyList(kStorebag);
  const std::string signature = encodeBase64(key.value().sign(bag));
  const auto list = [](const Dictionary& entries) { return writeXMLPropertyList(entries); };
  const std::vector<std::pair<std::string, const char*>> files = {
      {"hello", "the container is no property list"},
      {list({}), "the text \"signature\" is missing"},
      {list({{"signature", signature}}), "the text \"bag\" is missing"},
      {list({{"signature", "a"}, {"bag", "a"}}), "no base64"},
      {list({{"signature", "c2ln"}, {"bag", encodeBase64(bag)}}),
       "the signature has 3 bytes; one of this key has 256"},
      {list({{"signature", signature}, {"bag", encodeBase64("other")}}), "not this key's over this bag"},
      {makeStorebagContainer(SigningKey::generate(), kStorebag), "not this key's over this bag"},
      {makeStorebagContainerAround(key.value(), "no list"), "the bag is no property list of a dictionary"},
  };
  for (const auto& [bytes, reason] : files) {
    const Outcome verify = storebag::verify(publicKey(), file("signed", bytes));
    EXPECT_FALSE(verify.done);
    EXPECT_THAT(verify.text, HasSubstr(reason));
  }
  const std::string good = file("good", makeStorebagContainer(key.value(), kStorebag));
  EXPECT_TRUE(storebag::verify(publicKey(), good).done);
  EXPECT_THAT(storebag::verify(privateKey(), good).text,
              HasSubstr("RSA public key in DER form of 2048 to 8192 bits"));
}

TEST(SigningKey, ReadsTheKeysItWritesAndNoOthers) {
  const SigningKey key = SigningKey::generate();
  const std::string path = testing::TempDir() + "signing_key_test.pem";
  const auto loaded = [&](const std::string& pem) {
    std::ofstream(path) << pem;
    return SigningKey::load(path);
  };
  const auto again = loaded(key.privatePEM());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().publicDER(), key.publicDER());
  EXPECT_EQ(again.value().sign("bag"), key.sign("bag"));
  EXPECT_TRUE(verifySignature(key.publicDER(), "bag", key.sign("bag")));
  for (const char* pem : {"", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"})
    EXPECT_FALSE(loaded(pem));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace veltrad
