// The rules Site settings checks before asking the daemon: names of sites and aliases, and names
// of a site's own environment variables.
export function label(raw: string): string {
  return raw.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
}

export function siteName(raw: string): string | undefined {
  let s = raw.replace(/^[\s\u00a0\u2000-\u200b\u3000]+|[\s\u00a0\u2000-\u200b\u3000]+$/g, "").replace(/\.+$/, "");
  s = s.replace(/\.test$/i, "").replace(/^www\./i, "");
  const name = label(s);
  return name && name.length <= 63 ? name : undefined;
}

const OWN = ["PATH", "PORT", "HOST", "WYVEL_SITE", "PHPRC", "PHP_INI_SCAN_DIR", "WYVEL_TARGET"];

export function envProblem(key: string): string | undefined {
  if (!key) return undefined;
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(key)) return "Use letters, digits and underscores, starting with a letter or underscore.";
  const upper = key.toUpperCase();
  if (upper.startsWith("WYVEL_")) return "Names starting with WYVEL_ are Quenlo's own.";
  if (OWN.includes(upper)) return `Quenlo sets ${key} itself.`;
  if (upper === "PHP_VALUE" || upper === "PHP_ADMIN_VALUE") return `${key} changes PHP's settings for every site.`;
  return undefined;
}
