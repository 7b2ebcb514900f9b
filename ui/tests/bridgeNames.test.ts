import ts from "typescript";
import { describe, expect, it } from "vitest";
import commandTable from "../../src/app/command_table.cpp?raw";
import eventNames from "../../src/model/events.hpp?raw";
import bridge from "../src/bridge.ts?raw";

// The names the core serves and sends, read from its sources, beside the keys of the page's
// `Commands` and `Events`: a name on one side only is a command nobody answers or an event
// nobody hears.

/** The keys of one interface of the page's bridge module. */
function bridgeKeys(name: string): string[] {
  const file = ts.createSourceFile("bridge.ts", bridge, ts.ScriptTarget.Latest);
  const found = file.statements.find(
    (statement): statement is ts.InterfaceDeclaration =>
      ts.isInterfaceDeclaration(statement) && statement.name.text === name,
  );
  if (!found) throw new Error(`ui/src/bridge.ts has no interface ${name}`);
  return found.members.map((member) => {
    if (member.name && (ts.isIdentifier(member.name) || ts.isStringLiteral(member.name))) return member.name.text;
    throw new Error(`${name} has a member without a plain name`);
  });
}

const quoted = (text: string, pattern: RegExp) => [...text.matchAll(pattern)].map((match) => match[1]);

const sides = [
  {
    what: "commands",
    // One row each: {"name", Runs::..., invoke_name}.
    core: quoted(commandTable, /\{\s*"([^"]+)",\s*Runs::/g),
    // The shell serves the plug-in commands itself; they never reach the command table.
    page: bridgeKeys("Commands").filter((key) => !key.startsWith("plugin:")),
    // Answered for anyone who asks; the page never does.
    coreOnly: ["health_check"],
  },
  {
    what: "events",
    core: quoted(eventNames, /std::string_view\s+k\w+\s*=\s*"([^"]+)"/g),
    page: bridgeKeys("Events"),
    // Every output line of a download; the page has no listener for it.
    coreOnly: ["download-log"],
  },
];

describe("the names across the bridge", () => {
  it.each(sides)("are the same $what on both sides", ({ core, page, coreOnly }) => {
    const missing = (from: string[], names: string[]) => from.filter((name) => !names.includes(name)).sort();
    expect({ onlyInCore: missing(core, page), onlyInPage: missing(page, core) }).toEqual({
      onlyInCore: [...coreOnly].sort(),
      onlyInPage: [],
    });
  });
});
