import { expect, it } from "vitest";
import { errorText } from "./error_text";

const cyclic: Record<string, unknown> = {};
cyclic.self = cyclic;

it.each([
  ["a string", 'Refusing to open "http://x".', 'Refusing to open "http://x".'],
  ["a command error", { operation: "sign_out", message: "Locked.", retryable: false }, "Locked."],
  ["an Error", new Error("boom"), "boom"],
  ["an object whose message is not text", { message: 5 }, '{"message":5}'],
  ["a number", 42, "42"],
  ["null", null, "null"],
  ["undefined", undefined, "undefined"],
  ["a value JSON cannot write", 10n, "10"],
  ["a cyclic object", cyclic, "[object Object]"],
])("shows %s as its text", (_case, error, text) => {
  expect(errorText(error)).toBe(text);
});
