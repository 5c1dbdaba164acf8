/*
 * Installs, inspects and plans the removal of the tessarin MCP entry in each agent's configuration
 * file, choosing between JSON and TOML by the agent's format. Installing reads the file, where a
 * missing file counts as empty, then sets the entry and writes the file back privately. JSON is
 * encoded again whole, while TOML goes through toml_edit so the rest of the text stays as it was.
 * Removal only returns a ConfigEdit for the caller to carry out: Absent when there is no file,
 * Keep when it holds no entry, and otherwise Delete or Write. inspect turns every failure into
 * error text and never returns an error.
 */
#include "setup/mcp_config.hpp"

#include <fmt/format.h>

#include "paths.hpp"
#include "setup/mcp_command.hpp"
#include "text.hpp"
#include "text_file.hpp"
#include "toml_edit.hpp"

namespace tessarin::setup::mcp_config {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kEntry = "tessarin";
constexpr std::string_view kJsonServers = "mcpServers";
constexpr std::string_view kTomlServers = "mcp_servers";
constexpr std::string_view kMcpArgument = "mcp";

bool is_blank(std::string_view text) {
  // Empty text counts as blank too.
  return trim_whitespace(text).empty();
}

json::Value json_entry(std::string_view command) {
  // A stdio entry whose only argument is "mcp", the argument that json_runs_tessarin looks for.
  json::Value entry = json::Object();
  entry["type"] = "stdio";
  entry["command"] = command;
  entry["args"] = json::Array{kMcpArgument};
  return entry;
}

std::vector<toml_edit::Field> toml_entry(std::string_view command) {
  // enabled true and required false are the values toml_runs_tessarin counts as installed.
  return {{"command", std::string(command)},
          {"args", std::vector<std::string>{std::string(kMcpArgument)}},
          {"enabled", true},
          {"required", false}};
}

// Agent tools' files are documents: a repeated key means its last value, as the tools
// themselves read it.
Result<json::Value> parse_json(std::string_view text) {
  return json::parse_strict(text, json::RepeatedKeys::last_wins);
}

bool json_runs_tessarin(const json::Value& document) {
  // Each level must have the expected type; any other shape means not installed rather than an
  // error.
  if (!document.is_object()) return false;
  const auto servers = document.find(kJsonServers);
  if (servers == document.end() || !servers->is_object()) return false;
  const auto entry = servers->find(kEntry);
  if (entry == servers->end() || !entry->is_object()) return false;
  const auto command = entry->find("command");
  const auto args = entry->find("args");
  if (command == entry->end() || !command->is_string() ||
      !mcp_command::names_tessarin(command->get_ref<const std::string&>()))
    return false;
  // "mcp" may stand anywhere among the arguments, so ["--x", "mcp"] also counts.
  return args != entry->end() && args->is_array() &&
         std::any_of(args->begin(), args->end(), [](const json::Value& arg) {
           return arg.is_string() && arg.get_ref<const std::string&>() == kMcpArgument;
         });
}

Result<std::optional<bool>> toml_flag(const toml::table& entry, std::string_view key) {
  const toml::node* node = entry.get(key);
  // A missing key gives nullopt so that the caller picks the default, while a present key that is
  // not boolean is an error that inspect reports.
  if (node == nullptr) return std::optional<bool>();
  if (!node->is_boolean())
    return Error::other(
        fmt::format("Codex MCP field `mcp_servers.tessarin.{}` must be boolean.", key));
  return node->as_boolean()->get();
}

Result<bool> toml_runs_tessarin(const toml::table& document) {
  const toml::table* servers = document.get_as<toml::table>(kTomlServers);
  const toml::table* entry = servers ? servers->get_as<toml::table>(kEntry) : nullptr;
  if (entry == nullptr) return false;
  // A missing enabled counts as true and a missing required as false; an entry that is disabled,
  // or that has required = true, is not counted.
  if (!TRY(toml_flag(*entry, "enabled")).value_or(true)) return false;
  if (TRY(toml_flag(*entry, "required")).value_or(false)) return false;
  const toml::node* command = entry->get("command");
  // args must be a TOML array; any other type leaves it null, and the entry does not count.
  const toml::array* args = entry->get_as<toml::array>("args");
  if (command == nullptr || !command->is_string() ||
      !mcp_command::names_tessarin(command->as_string()->get()) || args == nullptr)
    return false;
  return std::any_of(args->begin(), args->end(), [](const toml::node& arg) {
    return arg.is_string() && arg.as_string()->get() == kMcpArgument;
  });
}

Result<bool> runs_tessarin(const layout::Agent& agent, std::string_view text) {
  if (agent.config_format == layout::ConfigFormat::Json)
    return json_runs_tessarin(TRY(parse_json(text)));
  const toml_edit::Document document = TRY(toml_edit::Document::parse(std::string(text)));
  return toml_runs_tessarin(document.tree());
}

Result<void> install_json(const fs::path& path, const std::optional<std::string>& text,
                          std::string_view command) {
  // A missing or blank file starts from an empty object.
  json::Value document = json::Object();
  if (text && !is_blank(*text))
    document = TRY(parse_json(*text).with_context([&] {
      return fmt::format("Claude MCP setup could not parse existing JSON configuration {}.",
                         display(path));
    }));
  // A top-level array or scalar is refused, not replaced, so its content is not overwritten.
  if (!document.is_object())
    return Error::other(
        fmt::format("Claude MCP setup expected {} to contain a JSON object.", display(path)));
  // Only a missing member is added; one that is present, even as null, must be an object.
  if (!document.contains(kJsonServers)) document[kJsonServers] = json::Object();
  json::Value& servers = document[kJsonServers];
  if (!servers.is_object())
    return Error::other(fmt::format(
        "Claude MCP setup expected mcpServers in {} to be a JSON object.", display(path)));
  // An earlier tessarin entry is replaced whole, so any extra fields it had are dropped.
  servers[kEntry] = json_entry(command);
  return write(path, encode_json(document));
}

// A blank file is an empty document. Its blank lines are kept, so that removing the entry
// gives them back; blank text that TOML does not read (a form feed, a no-break space) is
// left out instead.
Result<toml_edit::Document> existing_toml(const std::optional<std::string>& text) {
  if (!text) return toml_edit::Document::parse(std::string());
  Result<toml_edit::Document> document = toml_edit::Document::parse(*text);
  // Blank text that TOML cannot parse, such as a form feed, starts an empty document; blank text
  // that does parse keeps its lines.
  if (!document && is_blank(*text)) return toml_edit::Document::parse(std::string());
  return document;
}

Result<void> install_toml(const fs::path& path, const std::optional<std::string>& text,
                          std::string_view command) {
  const toml_edit::Document document = TRY(existing_toml(text).with_context([&] {
    return fmt::format("Codex MCP setup could not parse existing TOML configuration {}.",
                       display(path));
  }));
  // An absent mcp_servers passes this check; only a key of another type stops the install.
  if (document.form_of(kTomlServers) == toml_edit::TableForm::Other)
    return Error::other(fmt::format(
        "Codex MCP setup expected mcp_servers in {} to be a TOML table or inline table.",
        display(path)));
  const std::string edited =
      TRY(document.with_entry(kTomlServers, kEntry, toml_entry(command)).with_context([&] {
        return fmt::format("Codex MCP setup could not edit TOML configuration {}.", display(path));
      }));
  return write(path, edited);
}

Result<ConfigEdit> remove_json(const fs::path& path, const std::string& text) {
  json::Value document = TRY(parse_json(text).with_context([&] {
    return fmt::format("Uninstall could not parse Claude JSON configuration {}.", display(path));
  }));
  if (!document.is_object())
    return Error::other(
        fmt::format("Uninstall expected {} to contain a JSON object.", display(path)));
  // With no mcpServers member there is nothing to take out, and the file is kept unchanged.
  const auto servers = document.find(kJsonServers);
  if (servers == document.end()) return edit::Keep{path};
  if (!servers->is_object())
    return Error::other(
        fmt::format("Uninstall expected mcpServers in {} to be a JSON object.", display(path)));
  // swap_remove reports false when there was no tessarin member, which also means Keep.
  if (!json::swap_remove(*servers, kEntry)) return edit::Keep{path};
  // An mcpServers left empty is removed too, and a document left with no members is emptied, with
  // "{}" for a link's target.
  if (servers->empty()) json::swap_remove(document, kJsonServers);
  if (document.empty()) return emptied(path, "{}\n");
  return edit::Write{path, encode_json(document)};
}

Result<ConfigEdit> remove_toml(const fs::path& path, std::string text) {
  const toml_edit::Document document =
      TRY(toml_edit::Document::parse(std::move(text)).with_context([&] {
        return fmt::format("Uninstall could not parse Codex TOML configuration {}.", display(path));
      }));
  // With no mcp_servers table the file holds no entry and is kept.
  if (document.form_of(kTomlServers) == toml_edit::TableForm::Absent) return edit::Keep{path};
  if (document.form_of(kTomlServers) == toml_edit::TableForm::Other)
    return Error::other(fmt::format(
        "Uninstall expected mcp_servers in {} to be a TOML table or inline table.", display(path)));
  std::optional<std::string> edited =
      TRY(document.without_entry(kTomlServers, kEntry).with_context([&] {
        return fmt::format("Uninstall could not edit Codex TOML configuration {}.", display(path));
      }));
  // without_entry gives nullopt when there was no entry, so nothing changes.
  if (!edited) return edit::Keep{path};
  // Text left blank after removal makes the file count as emptied.
  if (is_blank(*edited)) return emptied(path, std::move(*edited));
  return edit::Write{path, std::move(*edited)};
}

}  // namespace

Result<std::optional<std::string>> read_optional(const fs::path& path) {
  Result<std::string> text = text_file::read(path);
  if (text) return std::optional(std::move(*text));
  // Only a missing file becomes nullopt; every other read failure is an error with the path added.
  if (text.error().has_io(std::errc::no_such_file_or_directory))
    return std::optional<std::string>();
  return std::move(text.error())
      .context(fmt::format("Failed to read setup file {}.", display(path)));
}

Result<void> write(const fs::path& path, std::string_view text) {
  std::error_code code;
  // canonical follows links, so writing replaces the link's target and the link stays; when
  // canonical fails, for example because the file does not exist yet, the path itself is written.
  const fs::path target = fs::canonical(path, code);
  return paths::write_private_file(code ? path : target, text);
}

std::string encode_json(const json::Value& value) {
  return json::to_pretty(value);
}

ConfigEdit emptied(const fs::path& path, std::string text) {
  std::error_code code;
  // symlink_status does not follow the link, and when it fails it reports no link, so the plan
  // falls back to Delete.
  if (fs::is_symlink(fs::symlink_status(path, code))) return edit::Write{path, std::move(text)};
  return edit::Delete{path};
}

Inspection inspect(const layout::Agent& agent, const fs::path& path) {
  const Result<std::string> text = text_file::read(path);
  if (!text) {
    // A missing file means not installed with no error, which is the default Inspection.
    if (text.error().has_io(std::errc::no_such_file_or_directory)) return {};
    return {false, fmt::format("Could not read {}: {}", display(path), text.error().chain())};
  }
  const Result<bool> installed = runs_tessarin(agent, *text);
  if (!installed)
    return {false,
            fmt::format("Could not inspect {}: {}", display(path), installed.error().chain())};
  return {*installed, std::nullopt};
}

Result<void> install(const layout::Agent& agent, const fs::path& path, std::string_view command) {
  const std::optional<std::string> text = TRY(read_optional(path));
  if (agent.config_format == layout::ConfigFormat::Json) return install_json(path, text, command);
  return install_toml(path, text, command);
}

Result<ConfigEdit> remove(const layout::Agent& agent, const fs::path& path) {
  std::optional<std::string> text = TRY(read_optional(path));
  // No file means nothing to remove, which is distinct from a file that exists without the entry.
  if (!text) return edit::Absent{};
  if (agent.config_format == layout::ConfigFormat::Json) return remove_json(path, *text);
  return remove_toml(path, std::move(*text));
}

}  // namespace tessarin::setup::mcp_config
