#pragma once

#include "auth/session_records.hpp"
#include "json.hpp"

// `Profile`'s field table, apart from the session header so that its users need not pull in
// the JSON library. The dashboard gets a profile as {"id", "email", "name"}, `name` null when
// absent, and `session.toml`'s `user` table is read through the same table.
namespace tessarin::auth::session {

constexpr auto json_record(json::Tag<Profile>) {
  return json::record("Profile", json::field<&Profile::id>("id"),
                      json::field<&Profile::email>("email"), json::field<&Profile::name>("name"));
}

}  // namespace tessarin::auth::session
