/*
 * Checks Error and Result. context wraps an error in an outer message, and chain joins the
 * messages outermost first with the OS text last. root_kind and has_io look at the innermost link.
 * TRY returns early with the failure, and with_context builds its message only when there is one.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "error.hpp"

namespace tessarin {
namespace {

Result<int> parse_positive(int value) {
  if (value <= 0) return Error::other("The value is not positive.");
  return value;
}

Result<int> doubled(int value) {
  // TRY unwraps the value, or returns the error from doubled with Doubling failed. on top.
  const int checked = TRY(parse_positive(value).context("Doubling failed."));
  return checked * 2;
}

Result<void> check_only(int value) {
  TRY(parse_positive(value));
  return {};
}

TEST(Error, ChainJoinsOutermostFirstAndKeepsTheOsErrorUnderneath) {
  const Error error = Error::from_errno(ENOENT).context("Failed to open x.").context("Outer.");
  EXPECT_EQ(error.chain(), "Outer.: Failed to open x.: No such file or directory (os error 2)");
  EXPECT_EQ(error.message(), "Outer.");
  EXPECT_EQ(error.root_kind(), ErrorKind::Io);
  EXPECT_TRUE(error.has_io(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(error.has_io(std::errc::connection_refused));
}

TEST(Error, RootKindIsTheInnermostLink) {
  const Error error = Error(ErrorKind::Timeout, "timed out").context(ErrorKind::Http, "send");
  EXPECT_EQ(error.root_kind(), ErrorKind::Timeout);
  // has_io counts only an Io root, so a timeout under Http does not match timed_out.
  EXPECT_FALSE(error.has_io(std::errc::timed_out));
}

TEST(Error, TryYieldsValuesAndPropagatesFailuresWithContext) {
  EXPECT_EQ(*doubled(4), 8);
  const Result<int> failed = doubled(-1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "Doubling failed.: The value is not positive.");
  EXPECT_TRUE(check_only(1));
  EXPECT_FALSE(check_only(0));
}

TEST(Error, WithContextBuildsItsMessageOnlyOnFailure) {
  int built = 0;
  auto make = [&] {
    ++built;
    return std::string("context");
  };
  EXPECT_TRUE(parse_positive(1).with_context(make));
  EXPECT_EQ(built, 0);
  EXPECT_EQ(parse_positive(0).with_context(make).error().chain(),
            "context: The value is not positive.");
  EXPECT_EQ(built, 1);
}

}  // namespace
}  // namespace tessarin
