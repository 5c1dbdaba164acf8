/*
 * Reads a log record sent by the page and forwards it to the client log. Reading refuses unknown
 * keys and accepts the array form. On the way, the record's source is marked as coming from the
 * renderer.
 */
#include "logs/client_record.hpp"

#include "client_log.hpp"
#include "json.hpp"

namespace tessarin::desktop::logs {

constexpr auto json_record(json::Tag<ClientError>) {
  return json::record("ClientError", json::UnknownKeys::refuse, json::ArrayForm::accept,
                      json::field<&ClientError::name>("name"),
                      json::field<&ClientError::message>("message"),
                      json::field<&ClientError::stack>("stack"));
}

constexpr auto json_record(json::Tag<ClientRecord>) {
  return json::record(
      "ClientRecord", json::UnknownKeys::refuse, json::ArrayForm::accept,
      json::field<&ClientRecord::level>("level"), json::field<&ClientRecord::msg>("msg"),
      json::field<&ClientRecord::scope>("scope"), json::field<&ClientRecord::source>("source"),
      json::field<&ClientRecord::error>("error"));
}

Result<ClientRecord> read_client_record(const json::Value& record) {
  return json::read<ClientRecord>(record);
}

json::Value forwarded_record(const ClientRecord& record) {
  json::Value forwarded = json::Value::object();
  forwarded["level"] = record.level;
  forwarded["msg"] = record.msg;
  forwarded["scope"] = record.scope;
  // A source "settings" becomes "renderer settings"; a missing source becomes "renderer".
  forwarded["source"] = record.source ? "renderer " + *record.source : "renderer";
  forwarded["error"] = json::write(record.error);
  return forwarded;
}

void forward(const ClientRecord& record) {
  // `forwarded_record` always builds an object, so the object reference holds; its contents are
  // moved into the log.
  client_log::forward(std::move(forwarded_record(record).get_ref<json::Object&>()));
}

Result<void> client_log(const json::Value& record) {
  // A record that fails to read fails the call, and nothing is forwarded.
  forward(TRY(read_client_record(record)));
  return {};
}

}  // namespace tessarin::desktop::logs
