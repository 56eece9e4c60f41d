// SPDX-License-Identifier: Apache-2.0
// The findings of lint for typical mistakes, with their places; and that it knows every key of the tables.
#include "storebag/lint.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "fakes/temporary_directory.h"
#include "formats/json.h"
#include "formats/property_list.h"

namespace veltrad::storebag {
namespace {

using testing::HasSubstr;

constexpr const char* kGood = R"({
  // No mistakes.
  "version": "1", "refresh_cycle": 60,
  "release": {
    "httppost": {
      "clients": [
        {
          "client": "phone,lamp",
          "locale_whitelist": ["US", "CA"],
          "filters": [
            {"key": "peer", "action": "remove"}
          ],
          "sampling_threshold": 0.5,
          "per_country_sampling_thresholds": [{"country": ["CA"], "threshold": 1}],
          "post_url": "https://c.example:8443/e?x=@"
        },
        {
          "client": "clock", "service": "ringer", "custom_clientId": [],
          "locale_whitelist": ["US"], "filters": [], "sampling_threshold": 1,
          "post_url": "https://[::1]/e"
        }
      ]
    },
    "uploadserver": {"post_url": "https://c.example/upload"}
  },
  "seed": {"httppost2": {"clients": [{"locale_whitelist": ["US"], "filters": [], "sampling_threshold": 1,
                                      "post_url": "https://c.example"}]}}
})";
StorebagDocument bagOf(const std::string& text) {
  const TemporaryDirectory directory;
  directory.write("bag", text);
  auto bag = readStorebag(directory.path("bag"));
  if (!bag) ADD_FAILURE() << bag.error().line();
  return bag ? std::move(bag).value() : StorebagDocument();
}

// As text: line, column, name and path of each finding.
std::string summaryOf(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& f : findings)
    text += fmt::format("{}:{} {} {}\n", f.place.line, f.place.column, kindOf(f.name).name, f.path);
  return text;
}

struct Mistake {
  const char* good;
  // The place is at "¶", without one at the key of the value that is wrong.
  const char* wrong;
  const char* name;
  const char* mend;
};
const Mistake kMistakes[] = {
    // Typical mistakes.
    {"\"sampling_threshold\": 0.5", "¶\"sampling_treshold\": 0.5", "unknown-key", "\"sampling_threshold\""},
    {"\"release\": {", "¶\"relase\": {", "unknown-section", "\"release\""},
    {"\"refresh_cycle\": 60,", "\"refresh_cycle\": 60, ¶\"ampery\": {},", "unknown-section",
     "\"release\": {\"ampery\""},
    {"\"httppost\": {", "¶\"httpspost\": {", "unknown-backend", "\"httppost\""},
    {"\"uploadserver\": {", "¶\"pigeon\": {", "unknown-backend", "dashboard, uploadserver"},
    {"[\"US\", \"CA\"]", "\"US\"", "wrong-type", "[\"US\"]"},
    {"\"refresh_cycle\": 60", "¶\"refresh_cycle\": \"60\"", "wrong-type", "without quotes: 60"},
    {"\"client\": \"phone,lamp\"", "¶\"client\": [\"phone\", \"lamp\"]", "wrong-type", "\"phone,lamp\""},
    {"\"sampling_threshold\": 0.5", "¶\"sampling_threshold\": 50", "out-of-range", "50 % is 0.5"},
    {"\"refresh_cycle\": 60", "¶\"refresh_cycle\": -1", "out-of-range", "from 0 to 86400"},
    {"\"version\": \"1\"", "\"version\": \"1\", ¶\"version\": \"2\"", "duplicate-key", "one of them"},
    {"{\"locale_whitelist\": [\"US\"], \"filters\": [],", "¶{\"locale_whitelist\": [\"US\"],", "missing-key",
     "Add \"filters\""},
    {"[\"US\", \"CA\"]", "[]", "missing-key", "[\"US\"]"},
    {"\"phone,lamp\"", "\"phone, lamp\"", "blank-in-list", "\"lamp\""},
    {"[\"US\", \"CA\"]", "[\"US CA\"]", "blank-in-list", "quotes of its own"},
    {"\"phone,lamp\"", "\"phone,,lamp\"", "empty-in-list", "comma"},
    {"\"key\": \"peer\"", "¶\"key\": \"peer \"", "blank-in-list", "\"peer\""},
    {"\"https://c.example:8443/e?x=@\"", "\"https://\"", "bad-address", "https://HOST/PATH"},
    {"\"https://c.example:8443/e?x=@\"", "\"https://c.example/a b\"", "bad-address", "%20"},
    {"\"https://c.example:8443/e?x=@\"", "\"https://c.example:99999/\"", "bad-address", "65535"},
    {"/upload\"", "/upload?a=b\"", "bad-address", "what follows"},
    {"\"https://c.example:8443/e?x=@\"", "\"http://c.example/e\"", "not-https", "\"https://c.example/e\""},
    {"\"https://c.example:8443/e?x=@\"", "\"https://me:secret@c.example\"", "credentials-in-address", "@"},
    {"{\"key\": \"peer\", \"action\": \"remove\"}", "¶{\"key\": \"peer\"}", "filter-without-action",
     "remove"},
    {"\"action\": \"remove\"", "¶\"action\": \"sha-256\"", "unknown-action", "\"sha256\""},
    {"{\"key\": \"peer\", \"action\": \"remove\"}", "¶{\"action\": \"remove\"}", "missing-key", "\"key\""},
    {"{\n          \"client\": \"clock\"", "¶{\n          \"client\": \"lamp\"", "shadowed-entry",
     "above [0]"},
    {"{\n          \"client\": \"clock\", \"service\": \"ringer\"",
     "¶{\n          \"client\": \"Lamp,phone\"", "duplicate-entry", "per_country"},
    {"\"action\": \"remove\"}", "\"action\": \"remove\"}, ¶{\"key\": \"Peer\", \"action\": \"sha256\"}",
     "filter-never-applies", "first"},
    {"\"action\": \"remove\"}",
     "\"action\": \"remove\"}, ¶{\"key\": \"a\", \"action\": \"remove\", \"method\": 7}",
     "filter-undone-by-flush", "{\"key\": \"a\", \"action\": \"remove\"}"},
    {"{\"country\": [\"CA\"]", "{¶\"country\": [\"ca\"]", "country-case", "\"CA\""},
    {"\"key\": \"peer\"", "¶\"key\": \"*\"", "wildcard", "each field"},
    {"\"phone,lamp\"", "\"phone*\"", "wildcard", "everyone"},
    {"\"https://c.example:8443/e?x=@\"", "\"https:/c.example/e\"", "not-https", "\"https://c.example/e\""},
    {"\"https://c.example:8443/e?x=@\"", "\"https://c..example/e\"", "bad-address", "dot"},
    {"[\"US\", \"CA\"]", "[\"US\", \"en_CA\"]", "country-never-fits", "\"US\""},
    {"{\"country\": [\"CA\"]", "{¶\"country\": [\"C\"]", "country-never-fits", "not \"USA\""},
    {"\"sampling_threshold\": 0.5", "¶\"override_dnu\": 1, \"sampling_threshold\": 0.5", "overrides-consent",
     "key out"},
    {"\"action\": \"remove\"}",
     "\"action\": \"remove\"}, ¶{\"key\": \"phoneNumber\", \"action\": \"sha256\"}", "guessable-hash",
     "\"hash\" in policy.json"},
    {"\"version\": \"1\"", "\"version\": \"1\", ¶\"serial\": 4", "sha1-alone", "ed25519"},
};

// Correct input that looks like a mistake.
const std::pair<const char*, const char*> kRight[] = {
    {"", ""},
    {"\"phone,lamp\"", "\"Zürich,PHONE,lamp\", \"service\": \"a b,-\""},
    {"\"refresh_cycle\": 60", "\"refresh_cycle\": 0"},
    {"\"sampling_threshold\": 0.5,", ""},
    {"\"sampling_threshold\": 0.5",
     "\"sampling_threshold\": 0, \"override_sampling\": 1, \"override_dnu\": 0"},
    {"\"threshold\": 1}]", "\"threshold\": 0}, {\"country\": [\"MX\", \"419\"], \"threshold\": 0.25}]"},
    {"\"action\": \"remove\"}",
     "\"action\": \"sha256\", \"method\": 5}, {\"key\": \"peer\", \"action\": \"remove\"}"},
    {"\"action\": \"remove\"}", "\"action\": \"keep\", \"method\": 5, \"status\": 0}"},
    {"https://c.example:8443/e?x=@", "HTTPS://192.0.2.7/a%20b/é#x"},
    {"{\n          \"client\": \"clock\"", "{\n          \"client\": \"phone,clock\""},
    {"\"client\": \"clock\", \"service\"", "\"service\""},
    {"\"uploadserver\": {",
     "\"ampery\": {}, \"mivo\": {\"active\": true}, \"uploadserver\": {\"display_url\": \"any\", "},
    {"\"version\": \"1\"", "\"name\": \"quindle\", \"version\": \"1\""},
};

std::string edited(const char* what, const char* by) {
  std::string text = kGood;
  const std::size_t at = text.find(what);
  if (at == std::string::npos) ADD_FAILURE() << what;
  return at == std::string::npos ? text : text.replace(at, std::string(what).size(), by);
}

TEST(Lint, FindsNothingInWhatIsRight) {
  for (const auto& [what, by] : kRight) {
    const auto findings = lintStorebag(bagOf(edited(what, by)));
    EXPECT_TRUE(findings.empty()) << by << "\n" << summaryOf(findings);
  }
}

TEST(Lint, FindsEachMistakeWithItsPlaceAndMend) {
  std::set<std::string> found{"syntax", "dashboard-address", "reports-without-consent"};  // see below
  for (const Mistake& mistake : kMistakes) {
    SCOPED_TRACE(fmt::format("{}: {}", mistake.name, mistake.wrong));
    const std::size_t at = std::string_view(kGood).find(mistake.good);
    std::string text = edited(mistake.good, mistake.wrong);
    std::size_t wrong = text.find("¶");
    if (wrong != std::string::npos) {
      text.erase(wrong, std::string("¶").size());
    } else {
      wrong = text.rfind('"', text.rfind("\": ", at) - 1);
    }
    const auto findings = lintStorebag(bagOf(text));
    ASSERT_EQ(findings.size(), 1u) << summaryOf(findings);
    const Finding& finding = findings[0];
    EXPECT_EQ(kindOf(finding.name).name, mistake.name) << finding.message;
    EXPECT_THAT(finding.mend, HasSubstr(mistake.mend));
    const TextPlace place = placeInText(text, wrong);
    EXPECT_EQ(std::pair(finding.place.line, finding.place.column), std::pair(place.line, place.column));
    found.insert(mistake.name);
  }
  for (const FindingKind& kind : findingKinds()) EXPECT_TRUE(found.contains(kind.name)) << kind.name;
}

TEST(Lint, FindsAllAtOnceAlsoInsideWhatIsMisnamed) {
  const StorebagDocument bag = bagOf(R"({
  "versoin": "1", "expires": "31.12.2026", "revoked": ["ab"],
  "releese": {
    "dashbord": {"ip": "collector.example", "port": 70000, "reliable": true, "pott": 1},
    "httppost": {"clients": [3, {
      "locale_whitelist": [" US", "", 7], "filters": [{"key": "é", "acton": "remove"}], "post_url": null,
      "override_sampling": 2, "hierarchy": 1.5}]}
  },
  "seed": {"dashboard": {"ip": "192.0.2.7", "port": "${dashboardPort}", "reliable": 49}}
})");
  EXPECT_EQ(summaryOf(lintStorebag(bag)), R"(2:3 unknown-key versoin
2:19 wrong-type expires
2:19 sha1-alone expires
2:44 wrong-type revoked
3:3 unknown-section releese
4:5 unknown-backend releese.dashbord
4:5 reports-without-consent releese.dashbord
4:18 dashboard-address releese.dashbord.ip
4:45 out-of-range releese.dashbord.port
4:60 out-of-range releese.dashbord.reliable
4:78 unknown-key releese.dashbord.pott
5:30 wrong-type releese.httppost.clients[0]
5:33 missing-key releese.httppost.clients[1]
6:7 blank-in-list releese.httppost.clients[1].locale_whitelist
6:7 empty-in-list releese.httppost.clients[1].locale_whitelist
6:7 wrong-type releese.httppost.clients[1].locale_whitelist
6:68 unknown-key releese.httppost.clients[1].filters[0].acton
6:89 wrong-type releese.httppost.clients[1].post_url
7:7 out-of-range releese.httppost.clients[1].override_sampling
7:31 wrong-type releese.httppost.clients[1].hierarchy
9:12 reports-without-consent seed.dashboard
9:45 wrong-type seed.dashboard.port
9:73 out-of-range seed.dashboard.reliable
)");
}

TEST(Lint, NamesPlacesInXMLAndNoneInWhatHasNone) {
  const std::string list = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>version</key><string>1</string>
  <key>release</key><dict><key>mivo</key><dict>
    <!-- é --><key>actve</key><true/></dict>
  </dict>
  <key>version</key><string>2</string>
</dict></plist>)";
  EXPECT_EQ(summaryOf(lintStorebag(bagOf(list))),
            "5:15 unknown-key release.mivo.actve\n7:3 duplicate-key version\n");
  const auto content = formats::parsePropertyList(list);
  EXPECT_EQ(summaryOf(lintStorebag(bagOf(writeBinaryPropertyList(content.value())))),
            "1:1 unknown-key release.mivo.actve\n");
}

TEST(Lint, SaysWhereAFileBreaksOffAndHowToMendIt) {
  const std::tuple<const char*, const char*, const char*> files[] = {
      {"{\n  \"a\": 1,\n}", "3:1", "comma before"},
      {"{\n  \"a\": 1\n  \"b\": 2\n}", "3:3", "Put a comma after"},
      {"{'a': 1}", "1:2", "double quotes"},
      {"{\"a\": [1, 2}", "1:12", "]"},
      {"{\"a\": 1", "1:8", "breaks off"},
      {"// x\n# y\n{}", "2:1", "//"},
      {"{} {}", "1:4", "what follows"},
      {"hello", "1:1", "begins with {"},
      {"[1]", "1:1", "begins with {"},
      {"<plist><dict>\n<true/></dict></plist>", "2:1", "<key>"},
      {"\xEF\xBB\xBF{}", "1:1", "byte order mark"}};
  const TemporaryDirectory directory;
  for (const auto& [text, place, mend] : files) {
    directory.write("bag", text);
    const auto bag = readStorebag(directory.path("bag"));
    ASSERT_FALSE(bag) << text;
    const std::string line = lineOf("bag", findingOf(bag.error()));
    EXPECT_THAT(line, testing::StartsWith(fmt::format("bag:{}: error: ", place))) << text;
    EXPECT_THAT(line, HasSubstr(mend)) << text;
    EXPECT_THAT(line, testing::EndsWith(" [syntax]"));
  }
}

}  // namespace
}  // namespace veltrad::storebag
