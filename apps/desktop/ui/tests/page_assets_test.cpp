/*
 * Checks the page files compiled into the binary against the built page directory, byte for byte
 * and in sort order. Lookups must match exact paths only. Every root-relative reference in
 * index.html must resolve to a served file, the content-security policy must equal the shared
 * policy file, and the Inter fonts must be embedded as woff2 files that the style sheets name.
 */
#include "page_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace fs = std::filesystem;
namespace page_assets = tessarin::desktop::page_assets;
using tessarin::test::read_file;

namespace {

const fs::path kDist = TESSARIN_PAGE_DIST_DIR;

// Keys are "/" plus the path relative to the build directory with '/' separators, so "assets/x.js"
// becomes "/assets/x.js", matching Asset::path; entries that are not regular files are skipped.
std::map<std::string, std::string> built_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (!entry.is_regular_file()) continue;
    files.emplace("/" + entry.path().lexically_relative(kDist).generic_string(),
                  read_file(entry.path()));
  }
  return files;
}

TEST(PageAssets, EmbedsEveryBuiltFileByteForByte) {
  std::map<std::string, std::string> embedded;
  for (const auto& asset : page_assets::all()) {
    embedded.emplace(std::string(asset.path), std::string(asset.bytes));
  }
  // Comparing whole maps catches missing files, extra files and differing bytes in one check.
  EXPECT_EQ(embedded, built_files());
}

TEST(PageAssets, ListsFilesSortedByPathWithAMediaType) {
  const auto assets = page_assets::all();
  EXPECT_TRUE(std::ranges::is_sorted(assets, std::ranges::less{}, &page_assets::Asset::path));
  for (const auto& asset : assets) EXPECT_FALSE(asset.mime_type.empty()) << asset.path;
}

TEST(PageAssets, FindsOnlyTheExactPath) {
  const auto* index = page_assets::find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  // Each variant differs from "/index.html" only by a missing slash, its case, a trailing slash or
  // a dot segment, and find must reject it.
  for (const auto* path : {"index.html", "/", "", "/INDEX.HTML", "/index.html/", "/./index.html"}) {
    EXPECT_EQ(page_assets::find(path), nullptr) << path;
  }
}

// What index.html loads must be among the embedded files, or the window shows a blank page.
TEST(PageAssets, ServesEveryFileThatIndexLoads) {
  const std::string html(page_assets::find("/index.html")->bytes);
  // Captures the double-quoted value of a src or href attribute that starts with "/"; group 1 is
  // the path.
  const std::regex reference(R"((?:src|href)="(/[^"]*)\")");
  int references = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
    ++references;
    const auto* asset = page_assets::find((*it)[1].str());
    ASSERT_NE(asset, nullptr) << (*it)[1].str();
    if (asset->path.ends_with(".js")) {
      EXPECT_EQ(asset->mime_type, "text/javascript; charset=utf-8");
    } else if (asset->path.ends_with(".css")) {
      EXPECT_EQ(asset->mime_type, "text/css; charset=utf-8");
    }
  }
  // At least two references: a script and a style sheet.
  EXPECT_GE(references, 2) << "index.html loads no script or no style sheet";
}

TEST(PageAssets, ContentSecurityPolicyIsOneHeaderLineSharedWithTheBrowserCheck) {
  const auto policy = page_assets::content_security_policy();
  // The policy file ends in one newline, and the policy itself carries none.
  EXPECT_EQ(std::string(policy) + "\n", read_file(TESSARIN_PAGE_CSP_FILE));
  EXPECT_EQ(policy.find_first_of("\r\n"), std::string_view::npos);
  EXPECT_TRUE(policy.starts_with("default-src 'self'; ")) << policy;
  EXPECT_NE(policy.find("connect-src "), std::string_view::npos) << policy;
}

// The policy allows fonts from the page's own origin only: Inter ships as two woff2 files,
// served with their font type, and the style sheet names them by path.
TEST(PageAssets, ShipsInterAsWoff2FilesThatTheStyleSheetLoads) {
  std::vector<std::string> fonts;
  std::string style_sheets;
  for (const auto& asset : page_assets::all()) {
    if (asset.path.ends_with(".css")) style_sheets += asset.bytes;
    // Any path containing "inter-" counts as a font.
    if (asset.path.find("inter-") == std::string_view::npos) continue;
    fonts.emplace_back(asset.path);
    EXPECT_TRUE(asset.path.ends_with(".woff2")) << asset.path;
    EXPECT_EQ(asset.mime_type, "font/woff2") << asset.path;
  }
  // Order follows all()'s sort by path, so the 400 weight precedes the 600.
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_NE(fonts[0].find("inter-latin-400-normal"), std::string::npos) << fonts[0];
  EXPECT_NE(fonts[1].find("inter-latin-600-normal"), std::string::npos) << fonts[1];
  for (const auto& font : fonts) {
    EXPECT_NE(style_sheets.find("url(" + font + ")"), std::string::npos) << font;
  }
  // No style sheet may hold a data: URL.
  EXPECT_EQ(style_sheets.find("data:"), std::string::npos) << "a style sheet inlines a file";
}

}  // namespace
