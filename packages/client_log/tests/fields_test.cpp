#include "client_log/fields.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessarin::client_log::fields {
namespace {

std::optional<Json> error_field(const Json& value) {
  return sanitize("error", value);
}

TEST(Fields, DropsNullsLineKeysPrivateNamesAndObjects) {
  for (const char* name :
       {"t", "level", "msg", "scope", "source", "version", "session", "message", "userToken",
        "Cookie", "X-Api-Key", "privateKey", "auth", "Auth", "headers"})
    EXPECT_FALSE(sanitize(name, "x")) << name;
  EXPECT_FALSE(sanitize("count", nullptr));
  EXPECT_FALSE(sanitize("context", Json::object({{"a", 1}})));
  EXPECT_EQ(sanitize("author", "x"), Json("x"));
  EXPECT_EQ(sanitize("contentType", "json"), Json("json"));
}

TEST(Fields, PassesPrimitivesAndRedactsStrings) {
  EXPECT_EQ(sanitize("ok", true), Json(true));
  EXPECT_EQ(sanitize("durationMs", 2.5), Json(2.5));
  EXPECT_EQ(sanitize("path", "/home/jane/x"), Json("~/x"));
  EXPECT_EQ(sanitize("long", std::string(401, 'a')), Json(std::string(389, 'a') + " [+1 chars]"));
}

TEST(Fields, BoundsArraysToTwentyPrimitives) {
  Json numbers = Json::array();
  for (int i = 0; i < 25; ++i) numbers.push_back(i);
  Json expected = Json::array();
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  expected.push_back("+5 items");
  EXPECT_EQ(sanitize("ids", numbers), expected);

  const Json mixed =
      Json::array({1, Json::object({{"a", 1}}), nullptr, Json::array({2}), "me@x.io"});
  EXPECT_EQ(sanitize("mixed", mixed), Json::array({1, nullptr, "[email]"}));
}

TEST(Fields, TurnsAnyErrorValueIntoAnErrorObject) {
  EXPECT_EQ(error_field("boom"), Json::parse(R"({"name":"Error","message":"boom"})"));
  EXPECT_EQ(error_field(42), Json::parse(R"({"name":"Error","message":"42"})"));
  EXPECT_EQ(error_field(Json::array({1, "a"})),
            Json::parse(R"({"name":"Error","message":"[1,\"a\"]"})"));
  EXPECT_EQ(error_field(Json::object({{"name", ""}, {"code", Json::object()}})),
            Json::parse(R"({"name":"Error","message":""})"));
  EXPECT_EQ(
      error_field(Json::parse(
          R"({"code":"E_AUTH token=abc","stack":"","message":"bad","name":"AuthError"})")),
      Json::parse(
          R"({"name":"AuthError","message":"bad","stack":"","code":"E_AUTH token=[redacted]"})"));
  EXPECT_EQ(error_field(Json::parse(R"({"message":"m","code":7})")),
            Json::parse(R"({"name":"Error","message":"m","stack":"Error: m","code":7})"));
}

TEST(Fields, ErrorStackWalksFiveLevelsOfCauses) {
  Json error = "root";
  for (int depth = 6; depth >= 1; --depth)
    error = Json::object({{"name", "E" + std::to_string(depth)},
                          {"message", "level " + std::to_string(depth)},
                          {"cause", error}});
  EXPECT_EQ(error_field(error)->at("stack"),
            "E1: level 1\nCaused by: E2: level 2\nCaused by: E3: level 3\n"
            "Caused by: E4: level 4\nCaused by: E5: level 5");

  // A level without text keeps its depth; a text cause ends the walk.
  const Json gaps = Json::parse(R"({"cause":{"cause":{"message":"c","cause":"text cause"}}})");
  EXPECT_EQ(error_field(gaps)->at("stack"), "Caused by: Error: c\nCaused by: text cause");
  EXPECT_FALSE(error_field(Json::object({{"name", "X"}}))->contains("stack"));
}

TEST(Fields, ErrorValueCarriesTheChainOfCauses) {
  const Error error =
      Error::from_errno(ENOENT).context("Could not read the file.").context("Setup failed.");
  const Fields value = error_value("IoError", error);
  EXPECT_EQ(Json(value), Json::parse(R"json({"name":"IoError","message":"Setup failed.",
      "stack":"IoError: Setup failed.\nCaused by: Could not read the file.\nCaused by: No such file or directory (os error 2)"})json"));
}

}  // namespace
}  // namespace tessarin::client_log::fields
