import header from "../../src/model/user_texts.hpp?raw";

// The core's own texts, read from the one header that holds them: name of the constant → text.
// A declaration is `inline constexpr std::string_view kName = "..." "...";`, adjacent literals
// joined as the compiler joins them.

const DECLARATION = /inline\s+constexpr\s+std::string_view\s+(k\w+)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/g;
const LITERAL = /"((?:[^"\\]|\\.)*)"/g;

const declared = [...header.matchAll(DECLARATION)];
// A declaration the pattern above does not read would escape every check that uses this table.
const written = header.match(/std::string_view\s+k\w+\s*=/g) ?? [];
if (declared.length !== written.length || declared.length === 0)
  throw new Error(`src/model/user_texts.hpp: read ${declared.length} of ${written.length} texts`);

export const CORE_TEXTS: Readonly<Record<string, string>> = Object.fromEntries(
  declared.map(([, name, literals]) => [
    name,
    [...literals.matchAll(LITERAL)].map(([, body]) => JSON.parse(`"${body}"`) as string).join(""),
  ]),
);

/** The core text of that name, each "{}" filled in turn with the details given. */
export function coreText(name: string, ...details: string[]): string {
  const text = CORE_TEXTS[name];
  if (text === undefined) throw new Error(`src/model/user_texts.hpp has no ${name}`);
  let next = 0;
  return text.replace(/\{\}/g, () => details[next++] ?? "{}");
}
