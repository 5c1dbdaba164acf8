import { createBridge } from "../bridge/bridge";
import { createCommands } from "../bridge/commands";
import { FakeTransport, type PostedRequest } from "../bridge/fake_transport";

type Answer = { result: unknown } | { error: unknown };

/**
 * A desktop whose commands answer from a table; an answer may be a promise the test settles.
 * Unknown commands are refused as the shell refuses them.
 */
export function fakeDesktop(answers: Record<string, (args: Record<string, unknown>) => Answer | Promise<Answer>>) {
  const transport = new FakeTransport(async ({ command, args }: PostedRequest) => {
    const answer = answers[command];
    if (!answer) return JSON.stringify({ error: `Unknown command ${command}.` });
    return JSON.stringify(await answer(args as Record<string, unknown>));
  });
  const commands = createCommands(createBridge(transport));
  const calls = (command: string) =>
    transport.requests.filter((request) => request.command === command).map((request) => request.args);
  return { transport, commands, calls };
}
