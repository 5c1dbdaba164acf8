import { describe, expect, it } from "vitest";
import { readDismissed, withDismissed } from "./dismissals";

const storing = (saved: string | null): (() => Storage) => {
  const storage = { getItem: () => saved } as unknown as Storage;
  return () => storage;
};

describe("reading the saved dismissals", () => {
  it.each([
    ["nothing saved", storing(null), []],
    ["a JSON array of ids", storing('["p1","p2"]'), ["p1", "p2"]],
    ["an array with a number in it", storing('["p1",2]'), []],
    ["an object", storing('{"0":"p1"}'), []],
    ["text that is not JSON", storing("p1,p2"), []],
    [
      "storage that refuses to be read",
      () => {
        throw new DOMException("The operation is insecure.", "SecurityError");
      },
      [],
    ],
  ])("%s", (_case, storage, expected) => {
    expect(readDismissed(storage, "key")).toEqual(expected);
  });
});

describe("adding a dismissal", () => {
  const ids = (count: number, from = 0) =>
    Array.from({ length: count }, (_, index) => `p${from + index}`);
  it.each([
    ["to an empty list", [], ["new"]],
    ["to 199 ids", ids(199), [...ids(199), "new"]],
    ["to 200 ids, dropping the oldest", ids(200), [...ids(199, 1), "new"]],
  ])("%s", (_case, before, after) => {
    expect(withDismissed(before, "new")).toEqual(after);
  });
});
