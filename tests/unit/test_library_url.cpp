/*
 * Checks that check_url trims its input, lowercases scheme and host, drops the default port,
 * escapes spaces and resolves dot segments. It accepts only http and https URLs with a host and
 * reports invalid-url for anything else. A corpus of inputs is compared with checked-in
 * serialisations, and a third test regenerates those with node when it is installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "src/library/url.hpp"

using nlohmann::json;
using tevrasol::library::check_url;

namespace {

const std::string kData = TEVRASOL_TEST_DATA_DIR;

json read_json(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return json::parse(s.str());
}

// Maps check_url to the corpus's expected form: the href string on success, JSON null on any
// failure.
json ours(const std::string& input) {
    auto url = check_url(input);
    return url ? json(url->href()) : json(nullptr);
}

}  // namespace

TEST(CheckUrl, AcceptsHttpAndHttpsOnly) {
    struct Case {
        const char* input;
        const char* href;  // nullptr: "invalid-url"
    };
    const Case cases[] = {
        {"HTTPS://CDN.Example.COM/Game.swf", "https://cdn.example.com/Game.swf"},
        {"  http://example.com/a b\t", "http://example.com/a%20b"},
        {"http://example.com:80/x/../y", "http://example.com/y"},
        {"ftp://example.com/game.swf", nullptr},
        {"example.com/game.swf", nullptr},
        {"", nullptr},
        {"http://", nullptr},
        {"http:///", nullptr},
        {"file:///tmp/game.swf", nullptr},
    };
    for (const auto& c : cases) {
        auto url = check_url(c.input);
        if (c.href == nullptr) {
            ASSERT_FALSE(url) << c.input;
            EXPECT_EQ(url.error(), "invalid-url");
        } else {
            ASSERT_TRUE(url) << c.input;
            EXPECT_EQ(url->href(), c.href);
        }
    }
}

// The corpus's expectations were produced by Node's WHATWG URL parser (url_expect.mjs):
// the serialised URL for inputs it parses as http or https, null for the others.
TEST(CheckUrl, AgreesWithTheReferenceParserOnTheCorpus) {
    // Corpus and expectations are parallel arrays matched by index, so their sizes must agree.
    const json corpus = read_json(kData + "/url_corpus.json");
    const json expected = read_json(kData + "/url_expected.json");
    ASSERT_EQ(corpus.size(), expected.size());
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const auto input = corpus[i].get<std::string>();
        EXPECT_EQ(ours(input), expected[i]) << "input: " << json(input).dump();
    }
}

// Keeps the checked-in expectations honest: regenerates them with Node when it is installed.
TEST(CheckUrl, CheckedInExpectationsMatchNode) {
    // The test is skipped rather than failed when node --version exits nonzero.
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const std::string cmd = "node " + kData + "/url_expect.mjs " + kData + "/url_corpus.json";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Reads the script's whole standard output in 4096-byte chunks until fread returns 0, then
    // requires a zero exit status from pclose.
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(json::parse(out), read_json(kData + "/url_expected.json"));
}
