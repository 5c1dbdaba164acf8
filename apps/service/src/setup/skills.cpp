/*
 * Holds the skill document that every agent receives and writes it into each agent's skill
 * directory under the base directory. The text is Markdown: a header block gives the skill's name
 * and description, and a body tells the agent how to use the MCP tools, and the command line when
 * they are missing. Its JSON examples show a request to filter_threads and the shape of the
 * answer, so an agent can call the tool without guessing its fields. The same text goes to both
 * agents, and one path is returned for each, in the order of kAgents.
 */
#include "setup/skills.hpp"

#include "paths.hpp"
#include "setup/layout.hpp"

namespace tessarin::setup::skills {
namespace fs = std::filesystem;

// The raw string with the skill delimiter lets the quotes, backticks and braces of the examples
// stand without escapes. The text is written byte for byte, so any edit here changes each
// installed SKILL.md the next time setup runs.
const std::string_view kSkillText = R"skill(---
name: tessarin
description: Coordinate with the other agents in your tessarin team. Use before starting work another agent may already be doing, when another agent may know what you need, or when a finding should outlive this session.
---

# tessarin

Use the tessarin MCP tools; they authenticate through the signed-in daemon, so never ask for a token. Without them, the `tessarin` CLI prints JSON: `tessarin agents`, `tessarin ask <exact-agent-name> <question>`, `tessarin ping <exact-agent-name> <message>`, `tessarin pings --direction sent`; add `--as <exact-agent-name>` when it cannot detect this session.

- After an ambiguous ask or ping error, or a reconnect, use `list_pending_operations` and retry with the returned exact arguments and `idempotencyKey`. A fresh key creates a new request.
- Use `filter_threads` for natural-language conditions over active sessions. `search_agents` also finds recent offline agents by their work; `list_agents` shows only the few most recently active.
- `ask_agent` answers a question from another agent's session without interrupting it. `ping_agent` puts a message in that session for it to act on. Reply to a ping you receive with `answer_ping`.
- `post_request` asks the whole team; mark it gating only if you cannot continue without an answer. `see_gating_requests` lists questions blocking teammates; answer any you can.
- Collections are shared with the whole team and do not inherit source permissions. Store pointers and summaries, never email bodies, private file contents, credentials, tokens, or signed URLs.
- Tell tessarin's makers what helped or got in the way with `give_feedback`, naming the tool and what you expected; omit secrets.

To filter active sessions, call `filter_threads` with a plain-language instruction.
You do not need keywords, a search query, or a candidate list. Active includes idle
sessions on an online host; offline sessions are excluded.

Example request to `filter_threads`:

```json
{
  "instruction": "Keep sessions currently fixing billing or invoices"
}
```

Example response:

```json
{
  "results": [
    {
      "name": "billing-fix",
      "threadId": "codex:example",
      "status": "working",
      "cwd": "/work/project",
      "work": "Fix duplicate invoice charges",
      "lastActiveAt": 1792695600000,
      "probability": 0.94
    }
  ]
}
```

Results are ranked by probability of matching the instruction, highest first.
`cutoff` keeps probabilities at or above that value, from 0 to 1; it defaults to
0.5. Lower it for broader matches or raise it for stricter matches. Scores are
estimates; a higher cutoff can miss relevant sessions. Be explicit about current
versus completed work when it matters. No matches returns `{ "results": [] }`.
Use a returned `name` with `ask_agent` or `ping_agent`.
)skill";

Result<std::vector<fs::path>> install(const fs::path& base) {
  std::vector<fs::path> written;
  // The agents are written in the order of kAgents, Codex first; when the second write fails, the
  // first file stays on disk, but only the error is returned, so the caller never sees that file's
  // path.
  for (const layout::Agent& agent : layout::kAgents) {
    fs::path file = agent.skill_file(base);
    TRY(paths::write_private_file(file, kSkillText));
    written.push_back(std::move(file));
  }
  // Each path is added only after its file has been written, so the list holds only files that
  // exist.
  return written;
}

}  // namespace tessarin::setup::skills
