#include <cstdio>
#include <memory>
#include <string>

#include "auth/session.hpp"
#include "auth/workos.hpp"
#include "support/credential_stores.hpp"

namespace {

using namespace tessarin;

Result<std::string> access_token(const std::string& credential_file, const std::string& origin) {
  auto store = std::make_shared<test::FileCredentialStore>(credential_file);
  const auth::session::Session session =
      TRY(auth::session::Session::with_client_id("client_probe", std::move(store)));
  const std::string base = auth::workos::base_address(origin);
  return session
      .access_token_with(false,
                         [base](std::string client_id, std::string refresh_token) {
                           return auth::workos::refresh_at(base, client_id, refresh_token);
                         })
      .wait();
}

}  // namespace

// One credential transaction in a process of its own, as the command-line tool runs one
// beside the desktop: the state directory under `HOME`, the refresh token in a file that
// every probe shares, and WorkOS at the given origin. Prints the access token.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: session_probe CREDENTIAL_FILE WORKOS_ORIGIN\n", stderr);
    return 2;
  }
  const Result<std::string> token = access_token(argv[1], argv[2]);
  if (!token) {
    std::fprintf(stderr, "%s\n", token.error().chain().c_str());
    return 1;
  }
  std::printf("%s\n", token->c_str());
  return 0;
}
