/*
 * Tests system facts read under a fake root directory: the OS version from os-release files with
 * uname as the fallback, the device model from the DMI product name, the locale from environment
 * variables as a BCP 47 tag, and the startup field object. Each case writes files under its own
 * TempDir. Locale variables are set through EnvGuard and restored when the guard goes out of
 * scope.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client_log/system.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin::client_log {
namespace {

// The expected fallback text: the system name and release joined by one space. The return value of
// uname is not checked.
std::string uname_text() {
  utsname names{};
  ::uname(&names);
  return std::string(names.sysname) + " " + names.release;
}

// No locale variable but the one a case sets.
class LocaleVariables {
 public:
  // Each guard sets its variable, or unsets it on nullopt, so a variable a case leaves out is
  // absent. All three are restored on destruction.
  LocaleVariables(std::optional<std::string> all, std::optional<std::string> messages,
                  std::optional<std::string> lang)
      : all_("LC_ALL", all), messages_("LC_MESSAGES", messages), lang_("LANG", lang) {}

 private:
  test::EnvGuard all_, messages_, lang_;
};

TEST(SystemFacts, OsVersionPrefersEtcThenUsrLibThenUname) {
  struct Case {
    const char* what;
    const char* etc;      // nullptr: no file
    const char* usr_lib;  // nullptr: no file
    std::string expected;
  };
  // The etc file wins when it has a non-empty PRETTY_NAME, and otherwise the usr/lib file is read.
  // Double quotes allow backslash escapes, and single-quoted values are trimmed. An empty name
  // counts as none, and with no other file the result is the uname text.
  const Case cases[] = {
      {"quoted, with an escape", "ID=debian\nPRETTY_NAME=\"Debian \\\"GNU\\\"/Linux 12\"\n",
       "PRETTY_NAME=Other", "Debian \"GNU\"/Linux 12"},
      {"single quotes, blanks trimmed", "PRETTY_NAME=' Fedora Linux 40 '\n", nullptr,
       "Fedora Linux 40"},
      {"unquoted", "NAME=x\nPRETTY_NAME=Alpine\n", nullptr, "Alpine"},
      {"no name in etc", "ID=arch\n", "PRETTY_NAME=\"Arch Linux\"", "Arch Linux"},
      {"only usr/lib", nullptr, "PRETTY_NAME=\"Arch Linux\"", "Arch Linux"},
      {"an empty name", "PRETTY_NAME=\"\"\n", nullptr, uname_text()},
      {"no file", nullptr, nullptr, uname_text()},
  };
  for (const Case& c : cases) {
    // A fresh root for each case, so one case's files cannot satisfy another.
    test::TempDir root;
    if (c.etc) test::write_file(root.path() / "etc/os-release", c.etc);
    if (c.usr_lib) test::write_file(root.path() / "usr/lib/os-release", c.usr_lib);
    EXPECT_EQ(system::read_facts(root.path()).os_version, c.expected) << c.what;
  }
}

TEST(SystemFacts, DeviceModelIsTheTrimmedFirstLineOfTheProductName) {
  test::TempDir root;
  // Without the product_name file there is no model.
  EXPECT_EQ(system::read_facts(root.path()).device_model, std::nullopt);
  // Only the first line is used, with surrounding blanks trimmed.
  test::write_file(root.path() / "sys/class/dmi/id/product_name", "  ThinkPad X1 Carbon \nmore\n");
  EXPECT_EQ(system::read_facts(root.path()).device_model, "ThinkPad X1 Carbon");
  // The byte 0xff in the line makes the whole model absent rather than cut or trimmed.
  test::write_file(root.path() / "sys/class/dmi/id/product_name", "bad \xff\n");
  EXPECT_EQ(system::read_facts(root.path()).device_model, std::nullopt);
}

TEST(SystemFacts, LocaleNamesBecomeBcp47Tags) {
  // The underscore becomes a hyphen and the codeset is dropped. "@latin" and "@cyrillic" become
  // script subtags placed before the region; other modifiers such as "@euro" are dropped. Case is
  // normalised. "C", "POSIX", the empty name, a three-letter region ("USA") and a digit in the
  // language give no tag, while a three-digit region ("419") is kept.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"en_US.UTF-8", "en-US"},
      {"de_CH", "de-CH"},
      {"fr", "fr"},
      {"es_419.UTF-8", "es-419"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"be_BY@cyrillic", "be-Cyrl-BY"},
      {"de_DE@euro", "de-DE"},
      {"ast_ES.UTF-8", "ast-ES"},
      {"EN_us", "en-US"},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {"", std::nullopt},
      {"en_USA", std::nullopt},
      {"e1_US", std::nullopt},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(system::bcp47_locale(name), expected) << name;
}

TEST(SystemFacts, LocaleComesFromTheFirstNonEmptyVariable) {
  test::TempDir root;
  {
    // An empty LC_ALL is skipped, so LC_MESSAGES decides.
    LocaleVariables variables("", "pt_BR.UTF-8", "en_US.UTF-8");
    EXPECT_EQ(system::read_facts(root.path()).locale, "pt-BR");
  }
  {
    // "C" in LC_ALL is not empty, so it decides and gives no locale instead of falling through to
    // LC_MESSAGES.
    LocaleVariables variables("C", "pt_BR.UTF-8", "en_US.UTF-8");
    EXPECT_EQ(system::read_facts(root.path()).locale, std::nullopt);
  }
  {
    LocaleVariables variables(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(system::read_facts(root.path()).locale, std::nullopt);
  }
}

TEST(SystemFacts, StartupFieldsComeInTheirOrderWithTheCommitAfterThePlus) {
  test::TempDir root;
  test::write_file(root.path() / "etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12\"\n");
  LocaleVariables variables(std::nullopt, std::nullopt, "nl_NL.UTF-8");

  // The commit is everything after the first plus. No product_name file exists here, so
  // deviceModel is null, and the expected arch assumes an x86_64 machine.
  const auto fields = system::startup("tessarin", "0.14.0+5b724db", root.path());

  const fields::Json expected =
      fields::Json::parse(R"({"product":"tessarin","commit":"5b724db","platform":"linux",)"
                          R"("osVersion":"Debian GNU/Linux 12","deviceModel":null,"arch":"x86_64",)"
                          R"("locale":"nl-NL","pid":)" +
                          std::to_string(::getpid()) + "}");
  EXPECT_EQ(fields::Json(fields).dump(), expected.dump());
  // A version without a plus has a null commit; "1.0.0+a+b" keeps "a+b".
  EXPECT_EQ(system::startup("tessarin", "0.14.0", root.path())["commit"], nullptr);
  EXPECT_EQ(system::startup("tessarin", "1.0.0+a+b", root.path())["commit"], "a+b");
}

}  // namespace
}  // namespace tessarin::client_log
